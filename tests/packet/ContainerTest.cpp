/*
 * Checks the pointer containers AList, AIndexList and AIndexListPro: growth, order, range checks
 * and who deletes the objects. Where only the order matters, the elements are addresses of local
 * variables in lists that do not own them. The ownership tests use Tracked objects that raise a
 * shared counter when they die, so each deletion can be tied to the step that caused it. A list
 * built with true as its ownership flag may hold only objects made with new, except where a test
 * shows that a refused object stays with the caller.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet/AIndexList.h"
#include "packet/AList.h"

namespace MMORPG {
namespace {

// Counts its own destructions, so the tests see which objects a list deleted.
struct Tracked {
    explicit Tracked(int* deaths) : m_Deaths(deaths) {}
    virtual ~Tracked() { ++*m_Deaths; }
    // The counter belongs to the test and must outlive the object, so that it can still be read
    // after the object is gone.
    int* m_Deaths;
};

// Turns a list into numbers that are easy to compare: each element is looked up in pointers and
// replaced by the value at the same index. The two vectors must match in length. An element that
// is not in pointers is left out, which shows as a shorter result.
template <class List>
std::vector<int> Contents(const List& list, const std::vector<int>& values, const std::vector<int*>& pointers) {
    std::vector<int> out;
    for (int i = 0; i < list.GetCount(); ++i) {
        for (size_t k = 0; k < pointers.size(); ++k) {
            if (list.GetByIndex(i) == pointers[k]) out.push_back(values[k]);
        }
    }
    return out;
}

TEST(AListTest, CapacityBelowOneBecomesOneAndDoublesWhenFull) {
    int a = 1, b = 2, c = 3;
    // Growth happens only when an Add finds the list full, so the three adds leave capacities of
    // 1, 2 and 4.
    AList<int> list(false, 0);
    EXPECT_EQ(list.GetCapacity(), 1);
    list.Add(&a);
    EXPECT_EQ(list.GetCapacity(), 1);
    list.Add(&b);
    EXPECT_EQ(list.GetCapacity(), 2);
    list.Add(&c);
    EXPECT_EQ(list.GetCapacity(), 4);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetByIndex(2), &c);
}

TEST(AListTest, AddAtFrontAndInsertShiftTheOthersUp) {
    int a = 1, b = 2, x = 9, y = 8;
    AList<int> list(false, 2);
    list.Add(&a);
    list.Add(&b);
    list.Add(&x, true);
    EXPECT_EQ(Contents(list, {1, 2, 9, 8}, {&a, &b, &x, &y}), (std::vector<int>{9, 1, 2}));

    // Position 2 holds b at this point; y takes it and b moves to 3.
    EXPECT_TRUE(list.Insert(2, &y));
    EXPECT_EQ(Contents(list, {1, 2, 9, 8}, {&a, &b, &x, &y}), (std::vector<int>{9, 1, 8, 2}));
    // With four elements, 4 is one past the last. Insert refuses it, so appending to a filled list
    // is left to Add.
    EXPECT_FALSE(list.Insert(4, &y));  // only existing positions
    EXPECT_FALSE(list.Insert(-1, &y));
    EXPECT_EQ(list.GetCount(), 4);
}

TEST(AListTest, InsertIntoEmptyListTakesPositionZero) {
    int a = 1;
    AList<int> list;
    // An empty list has no existing position to name, so the 7 is ignored and the element lands at
    // 0.
    EXPECT_TRUE(list.Insert(7, &a));
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetByIndex(0), &a);
}

TEST(AListTest, GetByIndexOutOfRangeIsNull) {
    int a = 1;
    AList<int> list;
    list.Add(&a);
    EXPECT_EQ(list.GetByIndex(-1), nullptr);
    EXPECT_EQ(list.GetByIndex(1), nullptr);
}

TEST(AListTest, OwningListDeletesOnDeleteClearAndDestruction) {
    int deaths = 0;
    {
        // Starting from room for one, the four adds make the list grow twice. Growing must not
        // delete anything, as the count of 1 after the first Delete confirms.
        AList<Tracked> list(true, 1);
        for (int i = 0; i < 4; ++i) list.Add(new Tracked(&deaths));
        // This is the element behind the one to be deleted; it moves down to position 1.
        Tracked* second = list.GetByIndex(2);
        EXPECT_TRUE(list.Delete(1));
        EXPECT_EQ(deaths, 1);
        EXPECT_EQ(list.GetByIndex(1), second);
        EXPECT_EQ(list.GetCount(), 3);
        EXPECT_FALSE(list.Delete(3));
        list.Clear();
        EXPECT_EQ(deaths, 4);
        EXPECT_EQ(list.GetCount(), 0);
        // A cleared list can be filled again. This fifth object is left for the destructor.
        list.Add(new Tracked(&deaths));
    }
    EXPECT_EQ(deaths, 5);
}

TEST(AListTest, DeleteIfRemovesTheMatchesInOnePassAndKeepsTheOrder) {
    int deaths = 0;
    AList<Tracked> list(true, 2);
    std::vector<Tracked*> made;
    // The list and made receive the same pointer; the list owns the object, and made serves only
    // for comparison.
    for (int i = 0; i < 6; ++i) list.Add(made.emplace_back(new Tracked(&deaths)));
    EXPECT_EQ(list.DeleteIf([&](Tracked* t) { return t == made[0] || t == made[3] || t == made[5]; }), 3);
    EXPECT_EQ(deaths, 3);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetByIndex(0), made[1]);
    EXPECT_EQ(list.GetByIndex(1), made[2]);
    EXPECT_EQ(list.GetByIndex(2), made[4]);
    EXPECT_EQ(list.GetByIndex(3), nullptr);
    EXPECT_EQ(list.DeleteIf([](Tracked*) { return false; }), 0);
}

TEST(AListTest, DeleteIfGivesBackTheRoomASurgeGrewButNeverBelowTheFirstCapacity) {
    int deaths = 0;
    AList<Tracked> list(true, 16);
    std::vector<Tracked*> made;
    for (int i = 0; i < 1000; ++i) list.Add(made.emplace_back(new Tracked(&deaths)));
    // Sixteen doubled six times is 1024, the first capacity that holds 1000 elements.
    ASSERT_EQ(list.GetCapacity(), 1024);
    EXPECT_EQ(list.DeleteIf([&](Tracked* t) { return t != made[7] && t != made[500]; }), 998);
    // Two elements in 1024 places are far below a quarter, so the room shrinks, but it stops at
    // the 16 given to the constructor.
    EXPECT_EQ(list.GetCapacity(), 16);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetByIndex(0), made[7]);
    EXPECT_EQ(list.GetByIndex(1), made[500]);
    for (int i = 0; i < 100; ++i) list.Add(new Tracked(&deaths));  // grows again from there
    EXPECT_EQ(list.GetCount(), 102);
    // The list now holds 102 elements in 128 places, so a pass that removes nothing has no reason
    // to shrink it.
    EXPECT_EQ(list.DeleteIf([](Tracked*) { return false; }), 0);
    EXPECT_EQ(list.GetCapacity(), 128) << "a list a quarter full or more keeps its room";
}

TEST(AListTest, NonOwningListNeverDeletes) {
    int deaths = 0;
    Tracked t(&deaths);
    {
        AList<Tracked> list(false);
        list.Add(&t);
        // The same object may be in the list twice; a list that owned it would delete it twice.
        list.Add(&t);
        list.Delete(0);
        list.Clear();
        list.Add(&t);
    }
    EXPECT_EQ(deaths, 0);
}

TEST(AIndexListTest, KeepsKeysSortedAndFindsThem) {
    int k30 = 0, k10 = 0, kMax = 0, k20 = 0, k0 = 0;
    AIndexList<int> list;
    EXPECT_TRUE(list.AddEx(30, &k30));
    EXPECT_TRUE(list.AddEx(10, &k10));
    // The largest key has to sort last. Compared as a signed number it would be -1 and come before
    // 0.
    EXPECT_TRUE(list.AddEx(0xFFFFFFFFu, &kMax));
    EXPECT_TRUE(list.AddEx(20, &k20));
    EXPECT_TRUE(list.AddEx(0, &k0));
    ASSERT_EQ(list.GetCount(), 5);
    const int* inOrder[] = {&k0, &k10, &k20, &k30, &kMax};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list.GetByIndex(i), inOrder[i]) << i;
    EXPECT_EQ(list.Find(20), &k20);
    EXPECT_EQ(list.Find(0xFFFFFFFFu), &kMax);
    // 25 falls between two present keys, so a search that settled for the nearest entry would be
    // caught.
    EXPECT_EQ(list.Find(25), nullptr);
    EXPECT_EQ(list.GetByIndex(-1), nullptr);
    EXPECT_EQ(list.GetByIndex(5), nullptr);
}

TEST(AIndexListTest, AddExOfPresentKeyFailsAndKeepsOldObjectEvenWhenOwning) {
    int deaths = 0;
    Tracked old(&deaths), offered(&deaths);
    {
        AIndexList<Tracked> list(true);
        EXPECT_TRUE(list.AddEx(5, new Tracked(&deaths)));
        Tracked* first = list.Find(5);
        // The refused object stays with the caller even though the list owns its entries. It is a
        // local here, so a delete by the list would destroy it twice.
        EXPECT_FALSE(list.AddEx(5, &offered));
        EXPECT_EQ(list.Find(5), first);
        EXPECT_EQ(list.GetCount(), 1);
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);  // only the owned entry, at destruction
}

TEST(AIndexListTest, DeleteByKeyDeletesOwnedObjectAndShiftsDown) {
    int deaths = 0;
    AIndexList<Tracked> list(true);
    for (uint32_t key : {1u, 2u, 3u}) list.AddEx(key, new Tracked(&deaths));
    Tracked* third = list.Find(3);
    EXPECT_TRUE(list.DeleteByKey(2));
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(list.DeleteByKey(2));
    EXPECT_EQ(list.GetByIndex(1), third);
    list.Clear();
    // One object died in DeleteByKey and two in Clear.
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(AIndexListProTest, AddExOfPresentKeyDeletesOfferedObjectWhenOwning) {
    int deaths = 0;
    AIndexListPro<std::string, Tracked> owning(true);
    EXPECT_TRUE(owning.AddEx("b", new Tracked(&deaths)));
    Tracked* kept = owning.Find("b");
    // Unlike AIndexList, an owning AIndexListPro takes charge of the offered object even when the
    // key is present, and deletes it. The caller must not use or delete that pointer after a
    // refusal.
    EXPECT_FALSE(owning.AddEx("b", new Tracked(&deaths)));
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(owning.Find("b"), kept);

    int otherDeaths = 0;
    // A counter of its own keeps this object's fate apart from those in the owning list.
    Tracked offered(&otherDeaths);
    AIndexListPro<std::string, Tracked> borrowing(false);
    borrowing.AddEx("b", &offered);
    EXPECT_FALSE(borrowing.AddEx("b", &offered));
    EXPECT_EQ(otherDeaths, 0);
}

TEST(AIndexListProTest, OrdersByTheKeyTypesOwnOrdering) {
    int a = 0, b = 0, c = 0;
    AIndexListPro<std::string, int> list;
    // The keys go in out of order, so the order checked below can only come from the list's
    // sorting.
    list.AddEx("zeta", &c);
    list.AddEx("Alpha", &a);
    list.AddEx("alpha", &b);
    EXPECT_EQ(list.GetByIndex(0), &a);  // upper case sorts first
    EXPECT_EQ(list.GetByIndex(1), &b);
    EXPECT_EQ(list.GetByIndex(2), &c);
    EXPECT_EQ(list.Find("alpha"), &b);
    EXPECT_EQ(list.Find("ALPHA"), nullptr);
}

}  // namespace
}  // namespace MMORPG
