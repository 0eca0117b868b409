// Where a card keeps its media: an owner-only folder of its own, held by
// the card for its life, and the default cards of a host each with their
// own serials and so their own folders.
#include "platform/card/media_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <stdexcept>

#include "platform/card/sim_card.h"
#include "platform/places/places.h"

namespace qvo::card {
namespace {

unsigned mode_of(const std::filesystem::path& folder) {
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    return st.st_mode & 07777;
}

// The state folder's `cards/` is owner-only whether the card makes it or
// finds it made by an older version with the usual 0755.
TEST(media_folder, the_cards_folder_is_owner_only) {
    const auto cards = qvo::platform::state_dir() / "cards";
    for (bool made_before : {false, true}) {
        std::filesystem::remove_all(cards);
        if (made_before) {
            ASSERT_EQ(::mkdir(cards.c_str(), 0755), 0);
            ASSERT_EQ(::chmod(cards.c_str(), 0755), 0);
        }
        sim_card card{card_description{}};
        EXPECT_EQ(mode_of(cards), 0700u) << "made before: " << made_before;
        EXPECT_EQ(mode_of(media_folder(card.description())), 0700u);
        EXPECT_EQ(media_folder(card.description()), cards / "1416G0101");
    }
}

// A second card on a folder another card holds is refused (a serial that
// reduces to the same folder name too); once the first is gone the folder
// is free again.
TEST(media_folder, a_second_card_on_one_folder_is_refused_until_the_first_is_gone) {
    card_description first;
    first.board_serial = "AB/12";
    card_description same_folder;
    same_folder.board_serial = "AB_12";
    auto holder = std::make_unique<sim_card>(first);
    for (const auto* d : {&first, &same_folder}) {
        try {
            sim_card second{*d};
            ADD_FAILURE() << "a second card started on " << media_folder(*d);
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(media_folder(first).string()), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("in use by another card"), std::string::npos)
                << e.what();
        }
    }
    card_description other;
    other.board_serial = "AB13";
    EXPECT_NO_THROW(sim_card{other});
    holder.reset();
    EXPECT_NO_THROW(sim_card{same_folder});
}

// Another process (another host on the same state folder) holds the folder
// as long as its card lives.
TEST(media_folder, a_card_in_another_process_holds_its_folder) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sim_card card{card_description{}};
        char one = 1;
        if (::write(ready[1], &one, 1) != 1) ::_exit(3);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::close(ready[0]);
    EXPECT_THROW(sim_card{card_description{}}, std::runtime_error);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_NO_THROW(sim_card{card_description{}});
}

// The host's default cards: the first is the plain default (its media
// found again after an upgrade); each later one is another board with its
// own serials and UUID, so all of them run at once.
TEST(media_folder, default_cards_each_have_their_own_serials_and_folder) {
    const card_description plain;
    const card_description first = default_card_description(0);
    EXPECT_EQ(first.board_serial, plain.board_serial);
    EXPECT_EQ(first.uuid, plain.uuid);

    std::set<std::string> serials, adapters, resellers, uuids, folders;
    std::vector<std::unique_ptr<sim_card>> cards;
    constexpr unsigned count = 12;
    for (unsigned n = 0; n < count; ++n) {
        const card_description d = default_card_description(n);
        serials.insert(d.board_serial);
        adapters.insert(d.adapter_serial);
        resellers.insert(d.oem_serial_number);
        uuids.insert(d.uuid);
        folders.insert(media_folder(d).string());
        EXPECT_EQ(d.uuid.size(), plain.uuid.size()) << d.uuid;
        EXPECT_EQ(d.board_serial.size(), plain.board_serial.size()) << d.board_serial;
        cards.push_back(std::make_unique<sim_card>(d));
    }
    for (const auto* set : {&serials, &adapters, &resellers, &uuids, &folders})
        EXPECT_EQ(set->size(), count);
    EXPECT_EQ(default_card_description(1).board_serial, "1416G0102");
    EXPECT_EQ(default_card_description(1).uuid, "3f2c9a61-5d4e-4b7a-9c1e-0a8b7c6d5e50");
}

}  // namespace
}  // namespace qvo::card
