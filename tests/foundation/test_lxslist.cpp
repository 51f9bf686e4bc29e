/*
 * Tests CLXSimpleList, a doubly linked list of void pointers that keeps removed nodes on a free
 * chain for reuse, and CLXStringList, which holds strings it creates and frees itself. The
 * elements are addresses of letters in gItems, so each list can be printed as a word. Contents
 * checks every state it prints: the forward walk must match the backward walk, GetCount and
 * IsEmpty. The string list tests cover sorted insertion and search by whole string or by prefix,
 * with and without case.
 */
#include "foundation/lxslist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failalloc.h"

namespace {

// Item maps a letter to its own address in gItems; the letters are all different, so each address
// stands for one letter.
char gItems[] = "ABCDEFXYZ";
void* Item(char name)
{
    return &gItems[std::string(gItems).find(name)];
}

// The elements as names, checked against a backward walk and the count.
std::string Contents(const CLXSimpleList& list)
{
    std::string forward;
    for (POSITION p = list.GetHeadPosition(); p;)
        forward += *static_cast<char*>(list.GetNext(p));
    std::string backward;
    for (POSITION p = list.GetTailPosition(); p;)
        backward.insert(backward.begin(), *static_cast<char*>(list.GetPrev(p)));
    // A mismatch here shows a broken prev or next link.
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(list.GetCount(), static_cast<int32_t>(forward.size()));
    EXPECT_EQ(list.IsEmpty() != 0, forward.empty());
    return forward;
}

void Fill(CLXSimpleList& list, const char* names)
{
    // Appends the letters in order, one node each.
    for (const char* p = names; *p; ++p)
        list.AddTail(Item(*p));
}

TEST(LXSimpleList, AddAndInsertKeepLinksConsistent)
{
    CLXSimpleList list;
    EXPECT_TRUE(list.IsPtrListValid());
    list.AddTail(Item('B'));
    list.AddHead(Item('A'));
    POSITION c = list.AddTail(Item('C'));
    EXPECT_EQ(Contents(list), "ABC");

    // Traced from ABC: X before the head gives XABC, Y after C gives XABCY, D before C gives
    // XABDCY, E after A gives XAEBDCY, then F at the head and Z at the tail give FXAEBDCYZ.
    list.InsertBefore(list.GetHeadPosition(), Item('X'));  // new head
    list.InsertAfter(c, Item('Y'));                        // new tail
    list.InsertBefore(c, Item('D'));
    list.InsertAfter(list.Find(Item('A')), Item('E'));
    list.InsertBefore(nullptr, Item('F'));  // null: at the head
    list.InsertAfter(nullptr, Item('Z'));   // null: at the tail
    EXPECT_EQ(Contents(list), "FXAEBDCYZ");
    EXPECT_TRUE(list.IsPtrListValid());
    EXPECT_EQ(list.GetHead(), Item('F'));
    EXPECT_EQ(list.GetTail(), Item('Z'));

    // SetAt replaces the element at c in place; GetHead returns a reference, so assigning to it
    // replaces the head's element.
    list.SetAt(c, Item('X'));
    EXPECT_EQ(list.GetAt(c), Item('X'));
    list.GetHead() = Item('A');
    EXPECT_EQ(Contents(list), "AXAEBDXYZ");
}

TEST(LXSimpleList, RemovalsReturnTheRightNeighbour)
{
    CLXSimpleList list;
    Fill(list, "ABC");
    POSITION b = list.Find(Item('B'));
    POSITION c = list.Find(Item('C'));
    EXPECT_EQ(list.RemoveAt(b), c);  // middle: the following node
    EXPECT_EQ(Contents(list), "AC");
    POSITION a = list.GetHeadPosition();
    EXPECT_EQ(list.RemoveAt(c), a);  // tail: the new tail
    EXPECT_EQ(list.GetTailPosition(), a);
    EXPECT_EQ(list.RemoveAt(a), nullptr);  // only node: list becomes empty
    EXPECT_EQ(Contents(list), "");
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetTailPosition(), nullptr);

    // The list is refilled after becoming empty; RemoveHead and RemoveTail return the element they
    // take out.
    Fill(list, "ABCD");
    EXPECT_EQ(list.RemoveHead(), Item('A'));
    EXPECT_EQ(list.RemoveTail(), Item('D'));
    EXPECT_EQ(Contents(list), "BC");
    list.RemoveHead();
    list.RemoveTail();
    EXPECT_EQ(Contents(list), "");
    EXPECT_TRUE(list.IsPtrListValid());
}

TEST(LXSimpleList, FindAndFindIndex)
{
    CLXSimpleList list;
    Fill(list, "ABCB");
    POSITION b = list.Find(Item('B'));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(list.GetAt(b), Item('B'));
    // Find with a position starts after it, so the second B is found and a search after that finds
    // nothing.
    POSITION secondB = list.Find(Item('B'), b);
    EXPECT_EQ(secondB, list.GetTailPosition());
    EXPECT_EQ(list.Find(Item('B'), secondB), nullptr);
    EXPECT_EQ(list.Find(Item('Z')), nullptr);

    EXPECT_EQ(list.FindIndex(0), list.GetHeadPosition());
    EXPECT_EQ(list.GetAt(list.FindIndex(2)), Item('C'));
    // Indexes run from 0 to GetCount() - 1; anything outside that range, negatives included, gives
    // null.
    EXPECT_EQ(list.FindIndex(4), nullptr);
    EXPECT_EQ(list.FindIndex(-1), nullptr);
}

TEST(LXSimpleList, StepOperations)
{
    CLXSimpleList list;
    Fill(list, "ABC");
    POSITION p = list.GetHeadPosition();
    // GetAtNext first moves p and then returns the element at the new position, so from A it
    // yields B.
    EXPECT_EQ(list.GetAtNext(p), Item('B'));
    EXPECT_EQ(list.GetAtNext(p), Item('C'));
    EXPECT_EQ(p, list.GetTailPosition());
    EXPECT_EQ(list.GetAtNext(p), nullptr);  // past the tail
    EXPECT_EQ(p, nullptr);

    // GetAtPrev mirrors it towards the head.
    p = list.GetTailPosition();
    EXPECT_EQ(list.GetAtPrev(p), Item('B'));
    EXPECT_EQ(list.GetAtPrev(p), Item('A'));
    EXPECT_EQ(p, list.GetHeadPosition());

    std::string walked;
    // Dereferencing the iterator gives the stored pointer.
    for (auto it = list.Begin(); it != list.End(); ++it)
        walked += *static_cast<char*>(*it);
    EXPECT_EQ(walked, "ABC");
}

TEST(LXSimpleList, RemovedNodesAreReused)
{
    CLXSimpleList list;
    Fill(list, "ABC");
    POSITION a = list.Find(Item('A'));
    POSITION b = list.Find(Item('B'));
    // A's node goes onto the free chain first, then B's on top of it.
    list.RemoveAt(a);
    list.RemoveAt(b);
    EXPECT_EQ(list.GetCount(), 1);
    // The free chain hands back the most recently removed node first.
    EXPECT_EQ(list.AddTail(Item('X')), b);
    EXPECT_EQ(list.AddHead(Item('Y')), a);
    EXPECT_EQ(Contents(list), "YCX");

    // The nodes of Y, C and X, from head to tail, before RemoveAll returns them all to the free
    // chain.
    POSITION old[3] = {list.FindIndex(0), list.FindIndex(1), list.FindIndex(2)};
    list.RemoveAll();
    EXPECT_EQ(Contents(list), "");
    Fill(list, "DEF");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list.FindIndex(i), old[2 - i]);  // recycled from head to tail
    EXPECT_EQ(Contents(list), "DEF");
}

TEST(LXSimpleList, AddAnotherListAtHeadOrTail)
{
    CLXSimpleList other;
    Fill(other, "XY");
    CLXSimpleList head;
    Fill(head, "Z");
    // Adding a list inserts copies of its elements in their order and leaves the given list as it
    // was.
    head.AddHead(&other);
    EXPECT_EQ(Contents(head), "XYZ");
    CLXSimpleList tail;
    Fill(tail, "Z");
    tail.AddTail(&other);
    EXPECT_EQ(Contents(tail), "ZXY");
    EXPECT_EQ(Contents(other), "XY");

    CLXSimpleList empty;
    // An empty list adds nothing at either end.
    tail.AddTail(&empty);
    tail.AddHead(&empty);
    EXPECT_EQ(Contents(tail), "ZXY");

    // A list given itself gains one copy of its elements.
    other.AddTail(&other);
    // Only the two elements present before the call are copied, giving XYXY.
    EXPECT_EQ(Contents(other), "XYXY");
    CLXSimpleList self;
    Fill(self, "AB");
    self.AddHead(&self);
    EXPECT_EQ(Contents(self), "ABAB");
}

TEST(LXSimpleList, NodeCreationFailureChangesNothing)
{
    CLXSimpleList list;
    Fill(list, "AB");
    list.RemoveTail();
    {
        CFailNothrowAllocations fail;
        // The node freed by RemoveTail is reused without allocating, so this insertion still
        // succeeds.
        EXPECT_NE(list.AddTail(Item('C')), nullptr);  // from the free chain
        // Every other insertion needs a new node, so it fails with null and leaves the list as it
        // was.
        EXPECT_EQ(list.AddHead(Item('X')), nullptr);
        EXPECT_EQ(list.AddTail(Item('X')), nullptr);
        EXPECT_EQ(list.InsertBefore(list.GetTailPosition(), Item('X')), nullptr);
        EXPECT_EQ(list.InsertAfter(list.GetHeadPosition(), Item('X')), nullptr);
    }
    EXPECT_EQ(Contents(list), "AC");
    EXPECT_TRUE(list.IsPtrListValid());
}

// Joins the strings with single spaces, so an empty element shows up as an extra space.
std::string Strings(const CLXStringList& list)
{
    std::string all;
    for (POSITION p = list.GetHeadPosition(); p;) {
        if (p != list.GetHeadPosition())
            all += ' ';
        all += *list.GetNext(p);
    }
    return all;
}

TEST(LXStringList, AddStringAlphabetic)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"alpha", "alpha beta Delta"},
        {"charlie", "beta charlie Delta"},
        {"delta", "beta Delta delta"},  // after all equal elements
        {"BETA", "beta BETA Delta"},
        {"", " beta Delta"},
    };
    for (const Case& c : cases) {
        CLXStringList list;
        list.AddTailString("beta");
        list.AddTailString("Delta");
        // The comparison ignores case and a new string goes after every equal one: charlie lands
        // between beta and Delta, delta after Delta, BETA after beta, and the empty string first.
        // The returned position holds the new string.
        POSITION added = list.AddStringAlphabetic(c.text);
        EXPECT_STREQ(*static_cast<CLXString*>(list.GetAt(added)), c.text);
        EXPECT_EQ(Strings(list), c.expected) << c.text;
    }
    // An empty list simply gets the one string.
    CLXStringList empty;
    empty.AddStringAlphabetic("only");
    EXPECT_EQ(Strings(empty), "only");
}

TEST(LXStringList, FindStringAndPrefix)
{
    CLXStringList list;
    POSITION beta = list.AddTailString("beta");
    POSITION delta = list.AddTailString("Delta");
    POSITION beta2 = list.AddTailString("Beta2");

    struct Case {
        const char* text;
        POSITION start;
        int caseSensitive;
        POSITION found;
    } strings[] = {
        {"BETA", nullptr, 0, beta}, {"BETA", nullptr, 1, nullptr}, {"beta", nullptr, 1, beta},
        {"beta", delta, 0, nullptr}, {"delta", beta, 0, delta},   {"Delta", delta, 1, delta},
        {"gamma", nullptr, 0, nullptr},
    };
    // FindString searches from the start position itself, null meaning the head: delta searched
    // from Delta finds it, while beta searched from Delta finds nothing.
    for (const Case& c : strings)
        EXPECT_EQ(list.FindString(c.text, c.start, c.caseSensitive), c.found) << c.text;

    Case prefixes[] = {
        {"be", nullptr, 1, beta},      {"Be", nullptr, 1, beta2},  {"Be", nullptr, 0, beta},
        {"beta2", nullptr, 1, nullptr}, {"beta2", nullptr, 0, beta2}, {"", nullptr, 1, beta},
        {"be", delta, 0, beta2},       {"DEL", nullptr, 0, delta}, {"DEL", nullptr, 1, nullptr},
    };
    // FindPrefixSubstring returns the first element that begins with the text: an empty prefix
    // matches the head, and beta2 matches Beta2 only when case is ignored, because beta is shorter
    // than the prefix.
    for (const Case& c : prefixes)
        EXPECT_EQ(list.FindPrefixSubstring(c.text, c.start, c.caseSensitive), c.found)
            << c.text << " " << c.caseSensitive;
}

TEST(LXStringList, OwnsItsStrings)
{
    CLXStringList list;
    char raw[] = "raw";
    // The plain pointer forms are refused with null, so the list holds only strings it made.
    EXPECT_EQ(list.AddHead(raw), nullptr);
    EXPECT_EQ(list.AddTail(raw), nullptr);
    EXPECT_EQ(list.GetCount(), 0);

    list.AddTailString("two");
    list.AddHeadString("one");
    list.AddTailString("three");
    // A null text adds an empty string, which shows as the trailing space below.
    list.AddTailString(nullptr);
    EXPECT_EQ(Strings(list), "one two three ");
    {
        CFailNothrowAllocations fail;
        // When the string or the node cannot be allocated, the string forms return null and add
        // nothing; this includes sorted insertion.
        EXPECT_EQ(list.AddHeadString("lost"), nullptr);
        EXPECT_EQ(list.AddStringAlphabetic("lost"), nullptr);
    }
    EXPECT_EQ(list.GetCount(), 4);
    // These remove the string and free it.
    list.RemoveHeadString();
    list.RemoveTailString();
    EXPECT_EQ(Strings(list), "two three");

    // The strings left are freed by the destructor; RemoveAll frees the rest
    // of a second list and leaves it usable (the leak checker watches both).
    CLXStringList other;
    other.AddTailString("x");
    other.RemoveAll();
    EXPECT_EQ(other.GetCount(), 0);
    other.AddTailString("y");
    EXPECT_EQ(Strings(other), "y");
}

}  // namespace
