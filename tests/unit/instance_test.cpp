// The one-copy claim on Linux: a lock on pelorin.lock in the data folder and
// one on .pelorin.lock beside it, in the profile folder.
#include "platform/instance.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__

TEST(InstanceClaim, OneHolderAtATimeAndFreeOnceItIsGone) {
    TempFolder home;
    const auto folder = home.path() / "pelorin";
    std::filesystem::create_directories(folder);
    {
        auto first = platform::InstanceClaim::take(folder);
        ASSERT_TRUE(first) << first.error().text;
        EXPECT_TRUE(first->first());
        auto second = platform::InstanceClaim::take(folder);
        ASSERT_TRUE(second) << second.error().text;
        EXPECT_FALSE(second->first());
        // Another data folder is another claim, in another profile or beside this one.
        TempFolder other;
        for (const auto& elsewhere_folder : {other.path() / "pelorin", home.path() / "pelorin2"}) {
            SCOPED_TRACE(elsewhere_folder.string());
            std::filesystem::create_directories(elsewhere_folder);
            auto elsewhere = platform::InstanceClaim::take(elsewhere_folder);
            ASSERT_TRUE(elsewhere) << elsewhere.error().text;
            EXPECT_TRUE(elsewhere->first());
        }
    }
    auto again = platform::InstanceClaim::take(folder);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_TRUE(again->first());
    for (const auto& lock_path : {folder / "pelorin.lock", home.path() / ".pelorin.lock"}) {
        SCOPED_TRACE(lock_path.string());
        struct stat lock {};
        ASSERT_EQ(::lstat(lock_path.c_str(), &lock), 0);
        EXPECT_TRUE(S_ISREG(lock.st_mode));
        EXPECT_EQ(lock.st_mode & 0777, 0600u) << "nobody else may open it, so nobody else can hold it";
    }
}

// A clean-up tool or the operator removes the data folder, or moves it aside,
// while a copy runs; the start after that makes the folder again. It is the
// same data folder, and the running copy still holds it.
TEST(InstanceClaim, AFolderRemovedOrMovedAsideAndMadeAgainIsStillHeld) {
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "moved aside");
        TempFolder home;
        const auto folder = home.path() / "pelorin";
        std::filesystem::create_directories(folder);
        {
            auto running = platform::InstanceClaim::take(folder);
            ASSERT_TRUE(running) << running.error().text;
            ASSERT_TRUE(running->first());
            if (removed)
                std::filesystem::remove_all(folder);
            else
                std::filesystem::rename(folder, home.path() / "pelorin.old");
            std::filesystem::create_directories(folder);
            auto second = platform::InstanceClaim::take(folder);
            ASSERT_TRUE(second) << second.error().text;
            EXPECT_FALSE(second->first()) << "a second copy would run beside the first";
            if (!removed) {
                // The moved folder is held still, wherever it is now.
                auto moved = platform::InstanceClaim::take(home.path() / "pelorin.old");
                ASSERT_TRUE(moved) << moved.error().text;
                EXPECT_FALSE(moved->first());
            }
        }
        auto after = platform::InstanceClaim::take(folder);
        ASSERT_TRUE(after) << after.error().text;
        EXPECT_TRUE(after->first()) << "free once the running copy is gone";
    }
}

// Whatever stands at either lock's path and is not a regular file makes the
// claim fail (nobody can tell then whether another copy runs); a link is never
// followed.
TEST(InstanceClaim, ALockPathThatIsNotARegularFileIsAnErrorAndNoLinkIsFollowed) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& lock)> damage;
    };
    const Case cases[] = {
        {"a folder", [](const auto& lock) { std::filesystem::create_directories(lock / "inside"); }},
        {"a dangling symlink",
         [](const auto& lock) { std::filesystem::create_symlink(lock.parent_path() / "target", lock); }},
        {"a symlink to a regular file",
         [](const auto& lock) {
             std::ofstream(lock.parent_path() / "target") << "kept";
             std::filesystem::create_symlink(lock.parent_path() / "target", lock);
         }},
        {"a FIFO", [](const auto& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
    };
    for (const bool beside : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (beside ? " beside the data folder" : " in the data folder"));
            TempFolder home;
            const auto folder = home.path() / "pelorin";
            std::filesystem::create_directories(folder);
            const auto lock = beside ? home.path() / ".pelorin.lock" : folder / "pelorin.lock";
            c.damage(lock);
            const auto target = lock.parent_path() / "target";
            const bool had_target = std::filesystem::exists(target);
            auto claim = platform::InstanceClaim::take(folder);
            EXPECT_FALSE(claim) << "claimed through " << c.what;
            if (!claim) {
                EXPECT_NE(claim.error().text.find(lock.string()), std::string::npos) << claim.error().text;
            }
            // Neither made nor locked through a link.
            EXPECT_EQ(std::filesystem::exists(target), had_target) << "made through the link";
            if (had_target) {
                std::ifstream in(target);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "kept");
                const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the file behind the link was locked";
                ::close(fd);
            }
            if (beside) {
                // The data folder's own lock was let go with the failed claim.
                const int fd = ::open((folder / "pelorin.lock").c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the data folder's lock is still held";
                ::close(fd);
            }
        }
    }
    {
        SCOPED_TRACE("no data folder");
        TempFolder home;
        const auto folder = home.path() / "pelorin";
        auto claim = platform::InstanceClaim::take(folder);
        EXPECT_FALSE(claim) << "claimed without a folder";
        if (!claim) {
            EXPECT_NE(claim.error().text.find((folder / "pelorin.lock").string()), std::string::npos)
                << claim.error().text;
        }
    }
    EXPECT_FALSE(platform::InstanceClaim::take({})) << "no folder given";
}

// A lock file that another user made (where the profile or the data folder
// lets them write) is theirs to hold: it can't tell that a copy of ours runs.
TEST(InstanceClaim, ALockFileOfAnotherUserIsAnErrorNotARunningCopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "beside the data folder" : "in the data folder");
        TempFolder home;
        const auto folder = home.path() / "pelorin";
        std::filesystem::create_directories(folder);
        const auto lock = beside ? home.path() / ".pelorin.lock" : folder / "pelorin.lock";
        // Open to all, and held, as its owner would hold it.
        const int theirs = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(theirs, 0);
        ASSERT_EQ(::fchmod(theirs, 0666), 0);
        ASSERT_EQ(::fchown(theirs, 65534, 65534), 0);
        ASSERT_EQ(::flock(theirs, LOCK_EX | LOCK_NB), 0);
        auto claim = platform::InstanceClaim::take(folder);
        EXPECT_FALSE(claim) << (claim && !claim->first() ? "it passed for a running copy" : "claimed");
        if (!claim) {
            EXPECT_NE(claim.error().text.find(lock.string() + " belongs to another user"), std::string::npos)
                << claim.error().text;
        }
        ::close(theirs);
    }
}

#endif
