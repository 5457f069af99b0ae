// The word of a file's changes that lets the settings store sleep until the file
// changes, rather than look at it every second.
#include "platform/folder_watch.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#ifdef __linux__

namespace {

using Woke = platform::FolderWatch::Woke;
using namespace std::chrono_literals;

void write(const std::filesystem::path& file, const char* text) { std::ofstream(file, std::ios::app) << text; }

// Takes what one change told, so that the next step starts from a quiet watch.
void drain(platform::FolderWatch& watch) {
    while (watch.wait(50ms) == Woke::changed) {
    }
}

}  // namespace

TEST(FolderWatch, TellsOfTheFileAndItsJournalAndNotOfTheFolderOthers) {
    TempFolder folder;
    const auto db = folder.path() / "jobs.db";
    write(db, "x");
    auto watch = platform::watch_file(db);
    ASSERT_TRUE(watch);

    // the log file and the lock beside it
    write(folder.path() / "pelorin.log", "a line\n");
    write(folder.path() / "pelorin.lock", "");
    EXPECT_EQ(watch->wait(300ms), Woke::timed_out);

    const std::pair<const char*, std::function<void()>> changes[] = {
        {"the file written", [&] { write(db, "y"); }},
        {"its journal made", [&] { write(folder.path() / "jobs.db-journal", "j"); }},
        {"its journal removed", [&] { std::filesystem::remove(folder.path() / "jobs.db-journal"); }},
        {"another file moved onto it", [&] {
             write(folder.path() / "new", "z");
             std::filesystem::rename(folder.path() / "new", db);
         }},
        {"the file removed", [&] { std::filesystem::remove(db); }},
    };
    for (const auto& [what, change] : changes) {
        change();
        EXPECT_EQ(watch->wait(10s), Woke::changed) << what;
        drain(*watch);
    }
}

TEST(FolderWatch, StopWakesTheWaiterAndAnswersEveryWaitAfter) {
    TempFolder folder;
    auto watch = platform::watch_file(folder.path() / "jobs.db");
    ASSERT_TRUE(watch);
    auto waiting = std::async(std::launch::async, [&] { return watch->wait(10min); });
    watch->stop();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "stop() did not wake the waiter";
    EXPECT_EQ(waiting.get(), Woke::stopped);
    EXPECT_EQ(watch->wait(10min), Woke::stopped);
}

TEST(FolderWatch, AFolderThatGoesIsLostAndAFolderThatIsNotGivesNoWatch) {
    TempFolder folder;
    const auto inner = folder.path() / "pelorin";
    std::filesystem::create_directories(inner);
    auto watch = platform::watch_file(inner / "jobs.db");
    ASSERT_TRUE(watch);
    std::filesystem::remove_all(inner);
    Woke woke = watch->wait(10s);
    if (woke == Woke::changed) woke = watch->wait(10s);  // its entries' removal may come first
    EXPECT_EQ(woke, Woke::lost);
    EXPECT_FALSE(platform::watch_file(inner / "jobs.db"));
}

#endif
