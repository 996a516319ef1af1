/*
 * Exercises the linked list, the sorted array and the byte-order helpers, mixing calls with direct
 * looks at head, tail and slots. List records live on the stack and are linked in place, so the
 * list is emptied before it is deleted. The array tests tell equal keys apart by the address of
 * their data.
 */
#include <gtest/gtest.h>

#include "VAPI/common/vapi/ut.h"

namespace {

// The link has to stay the first member: the list is given the address of the whole record, and
// that must equal the address of its link.
struct Rec {
    SListNode link;
    int id;
};

TEST(UtList, RemovingTheTailLeavesTheMiddleLast) {
    SList *l = UT_CreateList();
    ASSERT_NE(nullptr, l);
    Rec a{{nullptr}, 1}, b{{nullptr}, 2}, c{{nullptr}, 3};
    EXPECT_EQ(1, UT_IsListEmpty(l));
    UT_AddToTail(l, &a);
    UT_AddToTail(l, &b);
    UT_AddToTail(l, &c);
    EXPECT_EQ(0, UT_IsListEmpty(l));
    // Removing the tail has to step the tail back to b and clear b's next, or a later append would
    // hang off a removed record.
    UT_RemoveNode(l, &c);
    EXPECT_EQ(&b.link, l->tail);
    EXPECT_EQ(nullptr, b.link.next);
    Rec stranger{{nullptr}, 9};
    UT_RemoveNode(l, &stranger);  // not in the list: nothing changes
    EXPECT_EQ(&a, UT_GetFrontNode(l));
    UT_RemoveNode(l, &a);
    EXPECT_EQ(&b, UT_GetFrontNode(l));
    EXPECT_EQ(l->head, l->tail);
    UT_AddToFront(l, &c);
    EXPECT_EQ(&c, UT_GetFrontNode(l));
    UT_RemoveNode(l, &c);
    UT_RemoveNode(l, &b);
    EXPECT_EQ(1, UT_IsListEmpty(l));
    EXPECT_EQ(nullptr, l->tail);
    EXPECT_EQ(nullptr, UT_GetFrontNode(l));
    // There are three answers: 1 for empty, 0 for filled, -1 for no list.
    EXPECT_EQ(-1, UT_IsListEmpty(nullptr));
    UT_AddToTail(nullptr, &a);
    UT_DelLinkedList(l);
}

SSortedElem elem(uint32_t key, int *data) { return SSortedElem{key, data}; }

TEST(UtSortedArray, CapacityRemovalAndFreeSlots) {
    SSortedArray *a = UT_CreateSortedArray(2);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(UT_FREE_SLOT_KEY, a->items[0].key);
    int d7 = 7, d5 = 5, d9 = 9;
    SSortedElem e7 = elem(7, &d7), e5 = elem(5, &d5), e9 = elem(9, &d9);
    EXPECT_EQ(0, UT_AddElement(a, &e7));
    EXPECT_EQ(0, UT_AddElement(a, &e5));
    EXPECT_EQ(-1, UT_AddElement(a, &e9));
    EXPECT_EQ(5u, a->items[0].key);
    EXPECT_EQ(0, UT_RemElement(a, &e5));
    EXPECT_EQ(1u, a->count);
    // Removing 5 moves 7 and its data from slot 1 down to slot 0, and slot 1 gets the free key
    // back.
    EXPECT_EQ(7u, a->items[0].key);
    EXPECT_EQ(&d7, a->items[0].data);
    EXPECT_EQ(UT_FREE_SLOT_KEY, a->items[1].key);
    EXPECT_EQ(-1, UT_RemElement(a, &e5));
    EXPECT_EQ(-1, UT_AddElement(nullptr, &e5));
    UT_DeleteSortedArray(a);
}

TEST(UtSortedArray, EqualKeysKeepArrivalOrderAndBisectionStaysInBounds) {
    SSortedArray *a = UT_CreateSortedArray(8);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(nullptr, UT_SearchElement(5, a));  // empty
    int d[6];
    // Taken as signed, 0xFFFFFFF0 would be negative and sort first; it must come last.
    const uint32_t keys[] = {9, 5, 9, 12, 5, 0xFFFFFFF0u};
    for (int i = 0; i < 6; ++i) {
        SSortedElem e = elem(keys[i], &d[i]);
        ASSERT_EQ(0, UT_AddElement(a, &e));
    }
    const uint32_t want[] = {5, 5, 9, 9, 12, 0xFFFFFFF0u};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(want[i], a->items[i].key) << i;
    // Key 5 arrived at i = 1 and 4, key 9 at i = 0 and 2.
    EXPECT_EQ(&d[1], a->items[0].data);
    EXPECT_EQ(&d[4], a->items[1].data);
    EXPECT_EQ(&d[0], a->items[2].data);
    EXPECT_EQ(&d[2], a->items[3].data);
    for (uint32_t k : want) {
        // With duplicates either entry may be found, so the key alone is checked.
        SSortedElem *found = UT_SearchElement(k, a);
        ASSERT_NE(nullptr, found) << k;
        EXPECT_EQ(k, found->key);
    }
    EXPECT_EQ(nullptr, UT_SearchElement(0, a));  // below the smallest key
    EXPECT_EQ(nullptr, UT_SearchElement(10, a));
    EXPECT_EQ(nullptr, UT_SearchElement(0xFFFFFFFFu, a));
    UT_DeleteSortedArray(a);
}

TEST(UtByteOrder, LittleEndianHostLeavesWordsAlone) {
    EXPECT_EQ(1, UT_IsLittleEndian());
    uint32_t w = 0x11223344u;
    UT_BtoLl(&w);
    EXPECT_EQ(0x11223344u, w);
}

}  // namespace
