// Containers of the library: the AVL tree with integer keys, the intrusive
// list of caller records and the sorted array searched by bisection.  Each
// holds its own SSem for the whole of an operation (deletion excepted: the
// caller makes sure the structure is idle and unreachable first).
#include <stdlib.h>

#include "VAPI/common/vapi/ut.h"

namespace {

void warn(const char *text) {
    if (UT_LogOn(UT_MOD_UT, UT_SEV_WARNING)) UT_VxLog(UT_MOD_UT, UT_SEV_WARNING, "%s", text);
}

// The semaphores start at 1 and are not recursive: locking the same structure twice in one thread
// never returns.
void lock(SSem *sem) { UT_SemWait(sem, UT_WAIT_FOREVER); }
void unlock(SSem *sem) { UT_SemPost(sem); }

// Rebalances *slot after its left subtree lost a level; returns 1 when the
// height of *slot fell as well.
int left_shrunk(SAVLNode **slot) {
    SAVLNode *n = *slot;
    // Balance is right height minus left height. Going 0 to 1, the right side still sets the
    // height; -1 to 0, the taller side shrank; 1 to 2 needs a rotation.
    if (++n->balance == 1) return 0;
    if (n->balance == 0) return 1;
    SAVLNode *r = n->right;
    if (r->balance >= 0) {
        const bool was_level = r->balance == 0;
        AVL_SwingLeft(slot);
        // A level right child passes over a subtree as tall as the one it keeps, so the total
        // height stays; otherwise the result is one level lower.
        if (was_level) {
            (*slot)->balance = -1;
            n->balance = 1;
            return 0;
        }
        (*slot)->balance = 0;
        n->balance = 0;
        return 1;
    }
    // A right child that leans left takes two swings. They leave the balance fields alone, so
    // AVL_Balance can still read the new root's old value.
    AVL_SwingRight(&n->right);
    AVL_SwingLeft(slot);
    AVL_Balance(*slot);
    return 1;
}

// Mirror image of left_shrunk: the right side lost a level, and -2 is repaired from the left
// child.
int right_shrunk(SAVLNode **slot) {
    SAVLNode *n = *slot;
    if (--n->balance == -1) return 0;
    if (n->balance == 0) return 1;
    SAVLNode *l = n->left;
    if (l->balance <= 0) {
        const bool was_level = l->balance == 0;
        AVL_SwingRight(slot);
        if (was_level) {
            (*slot)->balance = 1;
            n->balance = -1;
            return 0;
        }
        (*slot)->balance = 0;
        n->balance = 0;
        return 1;
    }
    AVL_SwingLeft(&n->left);
    AVL_SwingRight(slot);
    AVL_Balance(*slot);
    return 1;
}

SAVLNode *leftmost(SAVLNode *n) {
    while (n->left) n = n->left;
    return n;
}

SAVLNode *rightmost(SAVLNode *n) {
    while (n->right) n = n->right;
    return n;
}

}  // namespace

// ---- AVL tree ----

// Three-way: a subtraction would wrap for keys more than 2^31 apart.
extern "C" int AVL_Cmpint(const SAVLNode *a, const SAVLNode *b) {
    return (a->key > b->key) - (a->key < b->key);
}

// Takes the parent's pointer, so the subtree is relinked without parent links. Order holds because
// r->left lies between n and r. Needs a right child and leaves the balances to the caller.
extern "C" void AVL_SwingLeft(SAVLNode **slot) {
    SAVLNode *n = *slot;
    SAVLNode *r = n->right;
    n->right = r->left;
    r->left = n;
    *slot = r;
}

extern "C" void AVL_SwingRight(SAVLNode **slot) {
    SAVLNode *n = *slot;
    SAVLNode *l = n->left;
    n->left = l->right;
    l->right = n;
    *slot = l;
}

// After a double rotation: the new root's old balance decides its children's.
extern "C" void AVL_Balance(SAVLNode *root) {
    // Balance 1 means the new root's shorter left part went to its left child, which now leans
    // left (-1); -1 is the mirror case.
    switch (root->balance) {
    case 1:
        root->left->balance = -1;
        root->right->balance = 0;
        break;
    case -1:
        root->left->balance = 0;
        root->right->balance = 1;
        break;
    default:
        root->left->balance = 0;
        root->right->balance = 0;
        break;
    }
    root->balance = 0;
}

// Takes no lock; callers hold tree->sem. The probe needs only what compare reads, for AVL_Cmpint
// the key.
extern "C" SAVLNode *AVL_Search(SAVLTree *tree, const SAVLNode *probe) {
    if (!tree) return nullptr;
    SAVLNode *n = tree->root;
    while (n) {
        int c = tree->compare(n, probe);
        if (c == 0) return n;
        n = c > 0 ? n->left : n->right;
    }
    return nullptr;
}

// Returns 1 when the subtree at slot grew, which tells the caller above to adjust its own balance.
// Equal keys are not refused but go right, so UT_AddToAVLTree searches first.
extern "C" int AVL_Insert(SAVLTree *tree, SAVLNode **slot, SAVLNode *node) {
    SAVLNode *root = *slot;
    if (!root) {
        node->left = node->right = nullptr;
        node->balance = 0;
        *slot = node;
        return 1;
    }
    if (tree->compare(root, node) <= 0) {
        if (!AVL_Insert(tree, &root->right, node)) return 0;
        if (++root->balance < 2) return root->balance != 0;
        // Inserting 1, 2, 3 gives node 1 balance 2 and its right child 1: one swing puts 2 on top.
        // With 1, 3, 2 the child has -1, so 3 swings right first.
        if (root->right->balance > 0) {
            AVL_SwingLeft(slot);
            (*slot)->balance = 0;
            root->balance = 0;
        } else {
            AVL_SwingRight(&root->right);
            AVL_SwingLeft(slot);
            AVL_Balance(*slot);
        }
        return 0;
    }
    if (!AVL_Insert(tree, &root->left, node)) return 0;
    if (--root->balance > -2) return root->balance != 0;
    if (root->left->balance < 0) {
        AVL_SwingRight(slot);
        (*slot)->balance = 0;
        root->balance = 0;
    } else {
        AVL_SwingLeft(&root->left);
        AVL_SwingRight(slot);
        AVL_Balance(*slot);
    }
    return 0;
}

// Unlinks *slot without freeing it and returns 1 when the height there fell. With at most one
// child, that child or null moves up.
extern "C" int AVL_RemoveRoot(SAVLTree *tree, SAVLNode **slot) {
    SAVLNode *n = *slot;
    if (!n->left || !n->right) {
        *slot = n->left ? n->left : n->right;
        return 1;
    }
    SAVLNode *repl;
    int shrunk = 0;
    // The replacement comes from the taller side, or the right when level. Balance then goes only
    // from -1 or 1 to 0, or from 0 to -1, so the final adjustment never rotates.
    const bool from_left = n->balance == -1;
    if (from_left) {
        repl = rightmost(n->left);
        // Must precede the link copies below: it detaches repl and may change n->left. If repl is
        // n->left itself, copying first would make it its own child.
        AVL_Remove(tree, &n->left, repl, &shrunk);
    } else {
        repl = leftmost(n->right);
        AVL_Remove(tree, &n->right, repl, &shrunk);
    }
    repl->left = n->left;
    repl->right = n->right;
    repl->balance = n->balance;
    *slot = repl;
    if (!shrunk) return 0;
    return from_left ? left_shrunk(slot) : right_shrunk(slot);
}

// Returns 1 when the node was found, matched by address; shrunk tells whether this subtree lost
// height.
extern "C" int AVL_Remove(SAVLTree *tree, SAVLNode **slot, SAVLNode *node, int *shrunk) {
    SAVLNode *root = *slot;
    *shrunk = 0;
    if (!root) return 0;
    if (root == node) {
        *shrunk = AVL_RemoveRoot(tree, slot);
        return 1;
    }
    int c = tree->compare(root, node);
    int sub = 0;
    if (c <= 0 && AVL_Remove(tree, &root->right, node, &sub)) {
        if (sub) *shrunk = right_shrunk(slot);
        return 1;
    }
    if (c >= 0 && AVL_Remove(tree, &root->left, node, &sub)) {
        if (sub) *shrunk = left_shrunk(slot);
        return 1;
    }
    return 0;
}

extern "C" SAVLTree *UT_CreateAVLTree(void) {
    SAVLTree *t = static_cast<SAVLTree *>(UT_calloc(1, sizeof(SAVLTree)));
    if (!t) return nullptr;
    t->compare = AVL_Cmpint;
    t->sem = UT_SemInit(1);
    if (!t->sem) {
        UT_ErrorLog(UT_MOD_UT, "UT_CreateAVLTree : SemInit failed so tree can not be created");
        free(t);
        return nullptr;
    }
    return t;
}

// On -1 (null tree, no memory, duplicate key) nothing is kept. The tree stores the data pointer
// and never frees what it points to.
extern "C" int UT_AddToAVLTree(SAVLTree *tree, int32_t key, void *data) {
    if (!tree) return -1;
    SAVLNode *n = static_cast<SAVLNode *>(UT_calloc(1, sizeof(SAVLNode)));
    if (!n) return -1;
    n->key = key;
    n->data = data;
    lock(tree->sem);
    // Search and insertion share one hold of the semaphore, so two threads cannot both add a key.
    if (AVL_Search(tree, n)) {
        unlock(tree->sem);
        if (UT_LogOn(UT_MOD_UT, UT_SEV_WARNING))
            UT_VxLog(UT_MOD_UT, UT_SEV_WARNING, "The key =% d is already present in the AVL Tree\n", key);
        free(n);
        return -1;
    }
    AVL_Insert(tree, &tree->root, n);
    unlock(tree->sem);
    return 0;
}

extern "C" void UT_RemFromAVLTree(SAVLTree *tree, int32_t key) {
    if (!tree) {
        warn("Tree Pointer passed is invalid\n");
        return;
    }
    SAVLNode probe{};
    probe.key = key;
    lock(tree->sem);
    SAVLNode *n = AVL_Search(tree, &probe);
    if (n) {
        int shrunk = 0;
        AVL_Remove(tree, &tree->root, n, &shrunk);
    }
    unlock(tree->sem);
    if (!n) {
        if (UT_LogOn(UT_MOD_UT, UT_SEV_WARNING))
            UT_VxLog(UT_MOD_UT, UT_SEV_WARNING, "The key =% d is not present in the AVL Tree.\n", key);
        return;
    }
    free(n);
}

// The callback runs with the semaphore held, so the key cannot be removed meanwhile; it must not
// call back into this tree, or it waits for itself. Stored null data looks like a missing key.
extern "C" void *UT_SearchInAVLTreeThen(SAVLTree *tree, int32_t key, void (*with)(void *data)) {
    if (!tree) {
        warn("Tree Pointer passed is invalid\n");
        return nullptr;
    }
    SAVLNode probe{};
    probe.key = key;
    lock(tree->sem);
    SAVLNode *n = AVL_Search(tree, &probe);
    void *data = n ? n->data : nullptr;
    if (data && with) with(data);
    unlock(tree->sem);
    return data;
}

extern "C" void *UT_SearchInAVLTree(SAVLTree *tree, int32_t key) { return UT_SearchInAVLTreeThen(tree, key, nullptr); }

extern "C" void UT_DeleteAVLTree(SAVLTree *tree) {
    if (!tree) {
        warn("The pointer of AVL tree passed to free memoryis NULL");
        return;
    }
    // AVL_RemoveRoot puts another node in place of each freed root until none is left; the data is
    // not freed.
    while (tree->root) {
        SAVLNode *n = tree->root;
        AVL_RemoveRoot(tree, &tree->root);
        free(n);
    }
    UT_SemDestroy(tree->sem);
    free(tree);
}

// ---- list ----

extern "C" SList *UT_CreateList(void) {
    SList *l = static_cast<SList *>(UT_calloc(1, sizeof(SList)));
    if (!l) {
        warn("Memory couldn't be alloted to linked list");
        return nullptr;
    }
    l->sem = UT_SemInit(1);
    if (!l->sem) {
        UT_ErrorLog(UT_MOD_UT, "UT_CreateList : SemInit failed so List can not be created");
        free(l);
        return nullptr;
    }
    return l;
}

// Links the caller's own record, which must begin with an SListNode and stay valid while listed.
// It has one next pointer, so it can be in the list only once.
extern "C" void UT_AddToTail(SList *list, void *node) {
    if (!list) {
        UT_ErrorLog(UT_MOD_UT, "UT_AddToTail: Adding to null list\n");
        return;
    }
    if (!node) {
        warn("Node passed to UT_AddToTail is NULL");
        return;
    }
    SListNode *n = static_cast<SListNode *>(node);
    lock(list->sem);
    n->next = nullptr;
    if (list->tail)
        list->tail->next = n;
    else
        list->head = n;
    list->tail = n;
    unlock(list->sem);
}

extern "C" void UT_AddToFront(SList *list, void *node) {
    if (!node) {
        warn("Node passed to UT_AddToFront is NULL");
        return;
    }
    if (!list) return;
    SListNode *n = static_cast<SListNode *>(node);
    lock(list->sem);
    n->next = list->head;
    list->head = n;
    // Without this, UT_AddToTail would take the list for empty and overwrite head.
    if (!list->tail) list->tail = n;
    unlock(list->sem);
}

// Matches by address and unlinks without freeing. A node that is not in the list changes nothing.
extern "C" void UT_RemoveNode(SList *list, void *node) {
    if (!node) {
        warn("Node passed to UT_RemoveNode was NULL");
        return;
    }
    if (!list) return;
    lock(list->sem);
    if (!list->head) {
        unlock(list->sem);
        warn("Linked list is EMPTY");
        return;
    }
    SListNode *prev = nullptr;
    for (SListNode *n = list->head; n; prev = n, n = n->next) {
        if (n != node) continue;
        if (prev)
            prev->next = n->next;
        else
            list->head = n->next;
        if (list->tail == n) list->tail = prev;
        n->next = nullptr;
        break;
    }
    unlock(list->sem);
}

extern "C" void *UT_GetFrontNode(SList *list) {
    if (!list) {
        warn("Pointer to linked list is NULL");
        return nullptr;
    }
    lock(list->sem);
    SListNode *n = list->head;
    unlock(list->sem);
    if (!n) warn("Uninitialized link list");
    return n;
}

// 1 for empty, 0 for filled, -1 for a null list; a plain truth test takes -1 for empty.
extern "C" int UT_IsListEmpty(SList *list) {
    if (!list) return -1;
    lock(list->sem);
    int empty = list->head == nullptr;
    unlock(list->sem);
    return empty;
}

// Frees the header and semaphore; nodes still linked stay with the caller.
extern "C" void UT_DelLinkedList(SList *list) {
    if (!list) return;
    UT_SemDestroy(list->sem);
    free(list);
}

// ---- sorted array ----

extern "C" SSortedArray *UT_CreateSortedArray(uint32_t capacity) {
    SSortedArray *a = static_cast<SSortedArray *>(UT_calloc(1, sizeof(SSortedArray)));
    if (!a) return nullptr;
    // Capacity 0 still gets one slot, so null here means failure; with that capacity UT_AddElement
    // reports the array full.
    a->items = static_cast<SSortedElem *>(UT_calloc(capacity ? capacity : 1, sizeof(SSortedElem)));
    a->sem = a->items ? UT_SemInit(1) : nullptr;
    if (!a->sem) {
        if (a->items) UT_ErrorLog(UT_MOD_UT, "UT_CreateSortedArray : SemInit failed so array can not be created");
        free(a->items);
        free(a);
        return nullptr;
    }
    a->capacity = capacity;
    for (uint32_t i = 0; i < capacity; ++i) a->items[i].key = UT_FREE_SLOT_KEY;
    return a;
}

// Bubble sort, run with the semaphore held: each pass moves the largest remaining key to the end.
// Appending 3 to 2, 5 takes one swap. Testing p + 1 < n avoids n - 1, which would wrap at 0.
extern "C" void UT_SortArray(SSortedArray *array) {
    const uint32_t n = array->count;
    for (uint32_t p = 0; p + 1 < n; ++p) {
        for (uint32_t i = 1; i < n - p; ++i) {
            if (array->items[i].key < array->items[i - 1].key) {
                SSortedElem tmp = array->items[i];
                array->items[i] = array->items[i - 1];
                array->items[i - 1] = tmp;
            }
        }
    }
}

extern "C" int UT_AddElement(SSortedArray *array, const SSortedElem *element) {
    if (!array || !element) {
        warn("Array passed for adding an element was NULL");
        return -1;
    }
    lock(array->sem);
    if (array->count == array->capacity) {
        unlock(array->sem);
        warn("Array passed is already full");
        return -1;
    }
    array->items[array->count] = *element;
    array->count++;
    UT_SortArray(array);
    unlock(array->sem);
    return 0;
}

extern "C" int UT_RemElement(SSortedArray *array, const SSortedElem *element) {
    if (!array || !element) return -1;
    lock(array->sem);
    for (uint32_t i = 0; i < array->count; ++i) {
        if (array->items[i].key != element->key) continue;
        array->items[i].key = UT_FREE_SLOT_KEY;
        array->items[i].data = nullptr;
        // Sorting with the old count carries the freed slot to the end, where the lower count cuts
        // it off. This relies on UT_FREE_SLOT_KEY sorting behind the live keys.
        UT_SortArray(array);
        array->count--;
        unlock(array->sem);
        return 0;
    }
    unlock(array->sem);
    UT_ErrorLog(UT_MOD_UT, "UT_RemElement: Element not found\n");
    return -1;
}

extern "C" SSortedElem *UT_SearchElement(uint32_t key, SSortedArray *array) {
    const bool trace = UT_LogOn(UT_MOD_UT, UT_SEV_DEBUG);
    if (trace) UT_VxLog(UT_MOD_UT, UT_SEV_DEBUG, "UT_SearchElement Entry\n");
    if (!array) return nullptr;
    lock(array->sem);
    if (array->count == 0) {
        unlock(array->sem);
        if (trace) UT_VxLog(UT_MOD_UT, UT_SEV_DEBUG, "UT_SearchElement Exit - No Element in the List\n");
        return nullptr;
    }
    uint32_t lo = 0, hi = array->count - 1;
    SSortedElem *found = nullptr;
    while (lo <= hi) {
        uint32_t mid = (lo + hi) / 2;
        if (array->items[mid].key == key) {
            found = &array->items[mid];
            break;
        }
        if (array->items[mid].key < key) {
            lo = mid + 1;
        } else {
            // hi is unsigned. In 10, 20, 30 a search for 5 tries index 1, then 0, and must stop
            // here, as 0 - 1 would wrap.
            if (mid == 0) break;
            hi = mid - 1;
        }
    }
    unlock(array->sem);
    if (trace) UT_VxLog(UT_MOD_UT, UT_SEV_DEBUG, found ? "UT_SearchElement Exit - SUCCESS\n" : "UT_SearchElement Exit - Failure\n");
    return found;
}

extern "C" void UT_DeleteSortedArray(SSortedArray *array) {
    if (!array) return;
    // Kept aside, since the array is freed before the semaphore is posted and destroyed.
    SSem *sem = array->sem;
    lock(sem);
    free(array->items);
    free(array);
    unlock(sem);
    UT_SemDestroy(sem);
}

// ---- byte order ----

extern "C" int UT_IsLittleEndian(void) {
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t *>(&probe) == 1;
}

extern "C" void UT_BtoLl(uint32_t *word) {
    // Only a big-endian host swaps: 0x11223344 becomes 0x44332211 there; elsewhere the word stays
    // as it is.
    if (UT_IsLittleEndian() || !word) return;
    if (UT_LogOn(UT_MOD_VCORE, UT_SEV_DEBUG)) UT_VxLog(UT_MOD_VCORE, UT_SEV_DEBUG, "VCORE_BigToLittleEndian: Swaping \n");
    *word = __builtin_bswap32(*word);
}
