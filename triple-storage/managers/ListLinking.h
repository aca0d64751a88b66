#ifndef ZARVO_TRIPLESTORAGE_MANAGERS_LISTLINKING_H
#define ZARVO_TRIPLESTORAGE_MANAGERS_LISTLINKING_H

// Where a list manager links a new tuple: the one thing in which the
// head-linking managers ("seq" and the parallel tables) and the
// tail-linking ones ("seq-tail") differ. The list managers
// (TwoKeysManagerGroupByTwoImpl.h, TwoKeysManagerGroupByOneImpl.h) are one
// template each over a linking rule:
//
//   HeadLinking   a new group is pushed at the front of the resource's list
//                 and a new member is linked right after its group's head;
//                 a plain list takes a new tuple at its front. So groups and
//                 plain lists hold their tuples newest first (a group after
//                 its head).
//   TailLinking   a new group is pushed at the front of the list as well,
//                 but a new member is linked right after its group's tail,
//                 which the group's bucket keeps after the head (the policy's
//                 getTailTupleIndex and setTailTupleIndex); a plain list
//                 takes a new tuple at its tail, which its per-resource index
//                 keeps (appendTupleIndex). So groups and plain lists hold
//                 their tuples oldest first.
//
// A rule names the managers that use it (their statistics names and section
// tags, written in store files: do not change), the order a walk meets, and
// whether an import proxy may keep a tuple the manager linked as an anchor.
//
// Threading: the rules write through the list, the index and the policy,
// so HeadLinking is as concurrent as those are; TailLinking reads and then
// writes a tail, so one thread at a time links with it.

#include <cstdint>

#include "storage/TupleTypes.h"
#include "util/ResourceID.h"

struct HeadLinking {

    static constexpr const char* GROUPING_MANAGER_NAME = "TwoKeysManagerGroupByTwoHead";
    static constexpr const char* PLAIN_MANAGER_NAME = "TwoKeysManagerGroupByOneHead";

    // Newest first: a walk meets falling tuple indexes (as far as import
    // proxies, which link at their own anchors, leave it so); a group holds
    // its head and then the newer members newest first.
    static constexpr bool IN_RISING_ORDER = false;

    // Other threads link at a list's front or after a group's head, never
    // after a tuple that joined a group or went to the front of a plain
    // list, so only its inserting thread will link after it.
    static constexpr bool NEW_TUPLES_ARE_ANCHORS = true;

    // Groups and plain lists keep no tails.
    static constexpr bool KEEPS_TAILS = false;

    // A new group's bucket holds its head alone.
    template<class Policy>
    static void startGroup(uint8_t* /* bucket */, TupleIndex /* tupleIndex */) noexcept {
    }

    // The tuple after which a new member of an existing group is linked.
    template<class Policy>
    static TupleIndex joinGroup(uint8_t* /* bucket */, TupleIndex groupHeadTupleIndex, TupleIndex /* tupleIndex */) noexcept {
        return groupHeadTupleIndex;
    }

    // Pushes the tuple at the front of the resource's plain list. Requires:
    // the resource's entry is committed.
    template<ResourceComponent COMPONENT, class TripleList, class OneKeyIndex>
    static void linkIntoList(TripleList& tripleList, OneKeyIndex& oneKeyIndex, ResourceID resourceID, TupleIndex tupleIndex) noexcept {
        oneKeyIndex.pushHeadTupleIndex(resourceID, tupleIndex, [&](TupleIndex headTupleIndex) {
            tripleList.setNextTupleIndex(tupleIndex, COMPONENT, headTupleIndex);
        });
    }

};

struct TailLinking {

    static constexpr const char* GROUPING_MANAGER_NAME = "TwoKeysManagerGroupByTwoTail";
    static constexpr const char* PLAIN_MANAGER_NAME = "TwoKeysManagerGroupByOneTail";

    // What building an import proxy over a grouping manager of this rule
    // throws (no final full stop): a proxy would link at its own anchors,
    // out of order.
    static constexpr const char* GROUPING_PROXY_REFUSAL = "TwoKeysManagerGroupByTwoTail does not support updates by proxies";

    // Oldest first, in groups and plain lists alike.
    static constexpr bool IN_RISING_ORDER = true;

    // The next tuple of the group or list is linked after the newest one.
    static constexpr bool NEW_TUPLES_ARE_ANCHORS = false;

    // Group buckets and per-resource entries keep the tails.
    static constexpr bool KEEPS_TAILS = true;

    // A new group's tail is its head.
    template<class Policy>
    static void startGroup(uint8_t* bucket, TupleIndex tupleIndex) noexcept {
        Policy::setTailTupleIndex(bucket, tupleIndex);
    }

    // The new member becomes the group's tail; it is linked after the old
    // tail, whose link leads on to the group created just before.
    template<class Policy>
    static TupleIndex joinGroup(uint8_t* bucket, TupleIndex /* groupHeadTupleIndex */, TupleIndex tupleIndex) noexcept {
        const TupleIndex tailTupleIndex = Policy::getTailTupleIndex(bucket);
        Policy::setTailTupleIndex(bucket, tupleIndex);
        return tailTupleIndex;
    }

    // Appends the tuple at the tail of the resource's plain list. Requires:
    // the resource's entry is committed.
    template<ResourceComponent COMPONENT, class TripleList, class OneKeyIndex>
    static void linkIntoList(TripleList& tripleList, OneKeyIndex& oneKeyIndex, ResourceID resourceID, TupleIndex tupleIndex) noexcept {
        tripleList.setNextTupleIndex(tupleIndex, COMPONENT, 0);
        oneKeyIndex.appendTupleIndex(resourceID, tupleIndex, [&](TupleIndex tailTupleIndex) {
            tripleList.setNextTupleIndex(tailTupleIndex, COMPONENT, tupleIndex);
        });
    }

};

#endif // ZARVO_TRIPLESTORAGE_MANAGERS_LISTLINKING_H
