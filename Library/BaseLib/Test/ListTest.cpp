// Circular doubly-linked lists: insertion, removal, walks, and every way two
// nodes of one list can be swapped, checked against an array model both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <Library/BaseLibCore.h>

#include <TestMain/DeathPattern.h>

namespace {

// A list of Count entries after its head; Nodes[0] is the head.
struct TestList {
  std::vector<LIST_ENTRY> Nodes;
  explicit TestList(size_t Count) : Nodes(Count + 1) {
    InitListHead(&Nodes[0]);
    for (size_t Index = 1; Index <= Count; Index++) ListInsertTail(&Nodes[0], &Nodes[Index]);
  }
  size_t IndexOf(const LIST_ENTRY* Node) const { return (size_t)(Node - Nodes.data()); }

  // The nodes met walking forward from Start until back at Start, and the
  // same walk backward, which must be its mirror.
  std::vector<size_t> Walk(size_t Start = 0) const {
    std::vector<size_t> Forward, Backward;
    const LIST_ENTRY* From = &Nodes[Start];
    for (const LIST_ENTRY* Node = From->ForwardLink; Node != From && Forward.size() <= Nodes.size(); Node = Node->ForwardLink)
      Forward.push_back(IndexOf(Node));
    for (const LIST_ENTRY* Node = From->BackLink; Node != From && Backward.size() <= Nodes.size(); Node = Node->BackLink)
      Backward.push_back(IndexOf(Node));
    std::reverse(Backward.begin(), Backward.end());
    EXPECT_EQ(Forward, Backward) << "the back links do not mirror the forward links";
    return Forward;
  }
};

TEST(BaseLibList, InsertAtBothEndsAndWalk) {
  LIST_ENTRY Head, A, B, C;
  EXPECT_EQ(InitListHead(&Head), &Head);
  EXPECT_TRUE(IsListEmpty(&Head));
  EXPECT_EQ(ListFirstNode(&Head), &Head);
  EXPECT_EQ(ListInsertTail(&Head, &B), &Head);
  EXPECT_EQ(ListInsertHead(&Head, &A), &Head);
  ListInsertTail(&Head, &C);
  EXPECT_FALSE(IsListEmpty(&Head));

  std::vector<LIST_ENTRY*> Seen;
  for (LIST_ENTRY* Node = ListFirstNode(&Head); !IsListEnd(&Head, Node); Node = ListNextNode(&Head, Node)) Seen.push_back(Node);
  EXPECT_EQ(Seen, (std::vector<LIST_ENTRY*>{&A, &B, &C}));
}

TEST(BaseLibList, RemoveReturnsTheFollowingNodeAndKeepsOwnLinks) {
  TestList List(3);
  LIST_ENTRY* Middle = &List.Nodes[2];
  EXPECT_EQ(ListRemoveEntry(Middle), &List.Nodes[3]);
  EXPECT_EQ(List.Walk(), (std::vector<size_t>{1, 3}));
  EXPECT_EQ(Middle->ForwardLink, &List.Nodes[3]);  // left as it was
  EXPECT_EQ(Middle->BackLink, &List.Nodes[1]);

  TestList Single(1);
  EXPECT_EQ(ListRemoveEntry(&Single.Nodes[1]), &Single.Nodes[0]);
  EXPECT_TRUE(IsListEmpty(&Single.Nodes[0]));
}

TEST(BaseLibList, SwapEveryPairInEveryPosition) {
  // Every ordered pair of nodes of the cycle, the head included, in lists of
  // one to five entries: neighbours either way round, first and last, far
  // apart, and a node with itself.
  for (size_t Count = 1; Count <= 5; Count++) {
    for (size_t First = 0; First <= Count; First++) {
      for (size_t Second = 0; Second <= Count; Second++) {
        SCOPED_TRACE(testing::Message() << Count << " entries, swap " << First << " and " << Second);
        TestList List(Count);
        std::vector<size_t> Cycle(Count + 1);
        for (size_t Index = 0; Index <= Count; Index++) Cycle[Index] = Index;
        std::swap(Cycle[First], Cycle[Second]);

        EXPECT_EQ(ListSwapEntries(&List.Nodes[First], &List.Nodes[Second]), &List.Nodes[Second]);

        // Walk from node 0 and compare with the model rotated to start there.
        std::rotate(Cycle.begin(), std::find(Cycle.begin(), Cycle.end(), 0u), Cycle.end());
        Cycle.erase(Cycle.begin());
        EXPECT_EQ(List.Walk(0), Cycle);
      }
    }
  }
}

TEST(BaseLibListDeathTest, NodeChecks) {
  LIST_ENTRY Head;
  InitListHead(&Head);
  EXPECT_DEATH(InitListHead(nullptr), AssertText("ListHead != ((void *) 0)"));
  EXPECT_DEATH(ListInsertTail(&Head, nullptr), AssertText("Node != ((void *) 0)"));
  EXPECT_DEATH(ListRemoveEntry(&Head), AssertText("!IsListEmpty (Entry)"));
  LIST_ENTRY Broken = {nullptr, &Head};
  EXPECT_DEATH(IsListEmpty(&Broken), AssertText("List->ForwardLink != ((void *) 0)"));
  EXPECT_DEATH(ListFirstNode(nullptr), AssertText("List != ((void *) 0)"));
}

TEST(BaseLibListDeathTest, RunawayListStopsAtTheLengthLimit) {
  // A cycle that never comes back to the head.
  LIST_ENTRY Head, Loop;
  Loop.ForwardLink = &Loop;
  Loop.BackLink = &Loop;
  Head.ForwardLink = &Loop;
  Head.BackLink = &Loop;
  EXPECT_DEATH(IsListEmpty(&Head), AssertText("Count < _gPcd_FixedAtBuild_PcdMaximumLinkedListLength"));
}

}  // namespace
