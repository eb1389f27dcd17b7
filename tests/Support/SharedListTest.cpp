// A list whose copies share their items: a copy never sees the owner's later
// changes, and the owner changes an item in place only while nobody else holds it.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/SharedList.h"

using namespace melko;

namespace {

using Texts = SharedList<std::string>;

// Covers assignment through an index and through an iterator, appending and erasing, all after the
// copy was taken.
TEST(SharedList, ACopyKeepsWhatItHeldWhateverTheOwnerChangesLater) {
    Texts owner(std::vector<std::string>{"kick", "snare", "bass"});
    const Texts copy = owner;
    EXPECT_EQ(&copy[1], &owner[1]) << "a copy shares the items";

    owner.edit(1) = "clap";
    owner.edit(std::next(owner.begin(), 2)) += " (sidechained)";
    owner.push_back("pad");
    // Erased last, so the positions used above still count from "kick": the owner goes from kick,
    // clap, bass (sidechained), pad to the last three.
    owner.erase(owner.begin());

    EXPECT_EQ(copy.toVector(), (std::vector<std::string>{"kick", "snare", "bass"}));
    EXPECT_EQ(owner.toVector(), (std::vector<std::string>{"clap", "bass (sidechained)", "pad"}));
    EXPECT_FALSE(copy == owner);
}

TEST(SharedList, AnItemNobodyElseHoldsIsChangedInPlace) {
    Texts owner{"kick", "snare"};
    // The item's address tells the two cases apart: the same address means changed in place,
    // another means the owner got an item of its own.
    const std::string* before = &owner[0];
    owner.edit(0) = "clap";
    EXPECT_EQ(&owner[0], before);

    {
        // The inner scope ends this copy's life, which leaves the owner as the only holder again
        // for the last edit.
        const Texts gone = owner;
        owner.edit(0) = "rim";
        EXPECT_NE(&owner[0], before) << "shared, so copied first";
        EXPECT_EQ(gone[0], "clap");
    }
    const std::string* alone = &owner[0];
    owner.edit(0) = "tom";
    EXPECT_EQ(&owner[0], alone) << "the copy is gone: changed in place again";
}

TEST(SharedList, EqualityComparesItemsAndASliceSharesThem) {
    const Texts a{"kick", "snare", "bass", "pad"};
    // Built separately from a, so equality here has to compare the strings and cannot rest on
    // shared items.
    const Texts b(std::vector<std::string>{"kick", "snare", "bass", "pad"});
    EXPECT_TRUE(a == b) << "equal items, not shared";
    EXPECT_FALSE(a == Texts({"kick", "snare", "bass"}));

    // The end is exclusive: 1 to 3 gives the items at 1 and 2.
    const Texts middle = a.slice(1, 3);
    EXPECT_EQ(middle.toVector(), (std::vector<std::string>{"snare", "bass"}));
    EXPECT_EQ(&middle[0], &a[1]);
    EXPECT_EQ(std::vector<std::string>(a.rbegin(), a.rend()),
              (std::vector<std::string>{"pad", "bass", "snare", "kick"}));
    EXPECT_EQ(a.end() - a.begin(), 4);
}

// A save reads its copy on a worker while the chat goes on changing the list.
TEST(SharedList, ACopyIsReadOnAnotherThreadWhileTheOwnerEditsEveryItem) {
    Texts owner;
    for (int i = 0; i < 2000; ++i) owner.push_back(std::string(64, 'a'));
    const Texts copy = owner;
    // Written by the reader thread alone and looked at only after the join, so it needs no lock.
    std::size_t read = 0;
    std::thread reader([&] {
        for (int round = 0; round < 20; ++round)
            for (const std::string& item : copy) read += item == std::string(64, 'a') ? 1 : 0;
    });
    // In round 0 the copy still holds each item, so an edit must give the owner a new one; later
    // rounds may write in place. Overwriting a shared string would show up as a lower count than
    // 20 * 2000 = 40000.
    for (int round = 0; round < 20; ++round)
        for (std::size_t i = 0; i < owner.size(); ++i) owner.edit(i).assign(64, char('b' + round % 20));
    reader.join();
    EXPECT_EQ(read, 20u * 2000u) << "the copy never saw a change";
    // The last round is 19 and 19 % 20 is 19, so the owner ends with 64 times 'u'.
    EXPECT_EQ(owner[0], std::string(64, char('b' + 19)));
}

}  // namespace
