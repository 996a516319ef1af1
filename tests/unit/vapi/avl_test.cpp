/*
 * Drives the AVL tree through its add, search and remove calls, then walks the nodes directly to
 * see whether the stored shape is right. One helper recomputes heights against the stored balances
 * and another flattens the tree into key order. Each test holds its tree in a guard that deletes
 * it on scope exit, also when an ASSERT returns early. Stored values are pointers made from the
 * keys, so a lookup that lands on the wrong node shows up as a wrong pointer.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <map>
#include <random>
#include <vector>

#include "VAPI/common/vapi/ut.h"

namespace {

// Height of the subtree; fails the test when a stored balance is wrong or
// outside -1..1.
int checked_height(const SAVLNode *n) {
    // An empty subtree counts 0, so a leaf has height 1 and balance 0.
    if (!n) return 0;
    const int l = checked_height(n->left);
    const int r = checked_height(n->right);
    // Balance is right minus left: a node with just a right leaf must store 1.
    EXPECT_EQ(n->balance, r - l) << "key " << n->key;
    EXPECT_LE(std::abs(r - l), 1) << "key " << n->key;
    return 1 + std::max(l, r);
}

void in_order(const SAVLNode *n, std::vector<int32_t> &out) {
    if (!n) return;
    in_order(n->left, out);
    out.push_back(n->key);
    in_order(n->right, out);
}

// The added 1 keeps key 0 from becoming null, which a search returns for an absent key.
void *tag(int32_t key) { return reinterpret_cast<void *>(static_cast<uintptr_t>(static_cast<uint32_t>(key)) + 1); }

struct Tree {
    SAVLTree *t = UT_CreateAVLTree();
    ~Tree() { UT_DeleteAVLTree(t); }
};

TEST(AvlTree, AscendingOneToSevenThenRemoveRoot) {
    Tree tr;
    for (int32_t k = 1; k <= 7; ++k) ASSERT_EQ(0, UT_AddToAVLTree(tr.t, k, tag(k)));
    EXPECT_EQ(3, checked_height(tr.t->root));
    EXPECT_EQ(4, tr.t->root->key);
    for (int32_t k = 1; k <= 7; ++k) EXPECT_EQ(tag(k), UT_SearchInAVLTree(tr.t, k));
    UT_RemFromAVLTree(tr.t, 4);
    ASSERT_NE(nullptr, tr.t->root);
    // Node 4 has two children, so its in-order successor 5 takes its place. The right side is then
    // 6 with child 7, height 2 like the left side, hence balance 0.
    EXPECT_EQ(5, tr.t->root->key);
    EXPECT_EQ(0, tr.t->root->balance);
    EXPECT_EQ(nullptr, UT_SearchInAVLTree(tr.t, 4));
    checked_height(tr.t->root);
}

TEST(AvlTree, DuplicateAndAbsentKeysLeaveTheTreeAlone) {
    Tree tr;
    ASSERT_EQ(0, UT_AddToAVLTree(tr.t, 9, tag(9)));
    // The value differs from the first one, so the next lookup shows that the refused add did not
    // overwrite it.
    EXPECT_EQ(-1, UT_AddToAVLTree(tr.t, 9, tag(10)));
    EXPECT_EQ(tag(9), UT_SearchInAVLTree(tr.t, 9));
    UT_RemFromAVLTree(tr.t, 8);
    EXPECT_EQ(tag(9), UT_SearchInAVLTree(tr.t, 9));
    EXPECT_EQ(-1, UT_AddToAVLTree(nullptr, 1, tag(1)));
    EXPECT_EQ(nullptr, UT_SearchInAVLTree(nullptr, 1));
    UT_RemFromAVLTree(nullptr, 1);
}

// A subtraction compare wraps for keys more than 2^31 apart and loses them.
TEST(AvlTree, KeysFarApartKeepTheirOrder) {
    Tree tr;
    const std::vector<int32_t> keys = {0x7FFFFFFF, static_cast<int32_t>(0x80000001u), -2, 0, INT32_MIN, 5};
    for (int32_t k : keys) ASSERT_EQ(0, UT_AddToAVLTree(tr.t, k, tag(k)));
    for (int32_t k : keys) EXPECT_EQ(tag(k), UT_SearchInAVLTree(tr.t, k)) << k;
    std::vector<int32_t> got;
    in_order(tr.t->root, got);
    EXPECT_EQ((std::vector<int32_t>{INT32_MIN, static_cast<int32_t>(0x80000001u), -2, 0, 5, 0x7FFFFFFF}), got);
    SAVLNode a{}, b{};
    a.key = 0x7FFFFFFF;
    b.key = -2;
    // In 32 bits 0x7FFFFFFF - (-2) gives 0x80000001, a negative number, which would put the larger
    // key first.
    EXPECT_GT(AVL_Cmpint(&a, &b), 0);
    EXPECT_LT(AVL_Cmpint(&b, &a), 0);
}

TEST(AvlTree, RandomOperationsMatchAMapAndStayBalanced) {
    std::mt19937 rng(20261221);
    for (int round = 0; round < 3; ++round) {
        Tree tr;
        std::map<int32_t, void *> oracle;
        // small key space for many hits; some extremes for the compare
        auto draw = [&]() -> int32_t {
            if (rng() % 16 == 0) return static_cast<int32_t>(rng());
            return static_cast<int32_t>(rng() % 200) - 100;
        };
        for (int step = 0; step < 3000; ++step) {
            const int32_t k = draw();
            switch (rng() % 3) {
            case 0: {
                const int rc = UT_AddToAVLTree(tr.t, k, tag(k));
                EXPECT_EQ(oracle.count(k) ? -1 : 0, rc);
                // emplace leaves an existing entry as it is, just like the refused add.
                oracle.emplace(k, tag(k));
                break;
            }
            case 1:
                UT_RemFromAVLTree(tr.t, k);
                oracle.erase(k);
                break;
            default: {
                auto it = oracle.find(k);
                EXPECT_EQ(it == oracle.end() ? nullptr : it->second, UT_SearchInAVLTree(tr.t, k));
            }
            }
            checked_height(tr.t->root);
            std::vector<int32_t> got;
            in_order(tr.t->root, got);
            ASSERT_EQ(oracle.size(), got.size()) << "step " << step;
            size_t i = 0;
            for (const auto &kv : oracle) ASSERT_EQ(kv.first, got[i++]) << "step " << step;
            // EXPECT failures do not stop the run, so this ends it at the first bad step.
            if (testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
