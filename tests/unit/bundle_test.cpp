/*
 * Checks the compiled-in web bundle through its lookup functions: which names exist, which folders
 * share the same stored bytes, how much is stored in all, what a lookup logs and which content
 * type a name gets. The tests take their names from the three lists of pages, scripts and static
 * files, crossed with the four language folders. Sharing is judged in two ways, by comparing the
 * bytes and by comparing the addresses that bundle_get hands out. The listing tests route the
 * bundle's log through one global string, so each has to clear it, install the sink, look a name
 * up and take the sink away again.
 */
#include "bundle/bundle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Shared by the tests that read the log; it keeps its text until cleared, so clear it before each
// lookup whose output is to be read alone.
std::string captured;
// Appends rather than assigns, so the text comes out whole whether the sink is called once or many
// times.
void capture(const char* bytes, size_t length) { captured.append(bytes, length); }

// A missing name and an empty entry both give an empty string, so two missing names compare equal;
// callers that need the entry to exist must check for that separately.
std::string contents(const char* name) {
    const unsigned char* data = nullptr;
    size_t n = bundle_get(name, &data);
    return data ? std::string(reinterpret_cast<const char*>(data), n) : std::string();
}

const char* folders[] = {"en", "de", "zh_cn", "zh_tw"};
// Each page stands for two entries in each folder, its .html and its .js.
const char* pages[] = {"about",   "config",  "index",   "job",     "machine",
                       "project", "reports", "session", "warning", "z_warning"};
// Scripts of the pages the program makes itself (the settings page): in each
// language's words, as the pages' scripts are.
const char* own_scripts[] = {"settings.js"};
const char* statics[] = {"android-chrome-192x192.png", "android-chrome-512x512.png", "apple-touch-icon.png",
                         "browserconfig.xml", "favicon-16x16.png", "favicon-32x32.png", "favicon.ico",
                         "mstile-150x150.png", "safari-pinned-tab.svg", "site.webmanifest"};

// Every entry's name, from the listing that a lookup writes.
std::vector<std::string> all_names() {
    captured.clear();
    bundle_set_log_sink(capture);
    bundle_contains("en/index.html");
    bundle_set_log_sink(nullptr);
    std::vector<std::string> names;
    // Starts after the first line, which repeats the name looked up. For the line "en/a.js" in
    // quotes, 9 characters long, at + 1 skips the opening quote and end - at - 2 gives 7, the name
    // alone.
    for (size_t at = captured.find('\n') + 1, end; (end = captured.find('\n', at)) != std::string::npos; at = end + 1)
        names.push_back(captured.substr(at + 1, end - at - 2));  // without the quotes
    return names;
}

}  // namespace

TEST(Bundle, LooksNamesUpExactly) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>("x");
    EXPECT_EQ(bundle_get("de/favicon.ico", &data), 15086u);
    EXPECT_EQ(contents("de/favicon.ico"), contents("en/favicon.ico"));
    // An unknown folder, a leading slash, wrong case, no folder, a trailing space, nothing at all
    // and a folder alone: none may be matched loosely.
    for (const char* missing : {"fr/index.html", "/en/index.html", "EN/index.html", "index.html", "en/Index.html",
                                "en/index.html ", "", "en/"}) {
        // Set to something other than null before each lookup, so that the null check below proves
        // that bundle_get itself cleared the pointer.
        data = reinterpret_cast<const unsigned char*>("x");
        EXPECT_EQ(bundle_get(missing, &data), 0u) << missing;
        EXPECT_EQ(data, nullptr) << missing;
    }
    // rfind from position 0 can match only at the start, so this asks whether the page begins with
    // the doctype.
    EXPECT_EQ(contents("en/index.html").rfind("<!DOCTYPE html>", 0), 0u);
}

TEST(Bundle, FoldersShareEverythingButTheScriptsTexts) {
    for (const char* file : statics)
        for (const char* folder : folders)
            EXPECT_EQ(contents((std::string(folder) + "/" + file).c_str()), contents((std::string("en/") + file).c_str()))
                << folder << "/" << file;
    // A page's HTML is the same in all four folders. Its script comes in two versions: English in
    // en, and the zh_cn one, which de and zh_tw carry too.
    for (const char* page : pages) {
        const std::string js = std::string(page) + ".js", html = std::string(page) + ".html";
        const std::string zh = contents(("zh_cn/" + js).c_str());
        // Without this, scripts missing from all of zh_cn, de and zh_tw would pass as equal.
        ASSERT_FALSE(zh.empty()) << js;
        EXPECT_EQ(contents(("de/" + js).c_str()), zh) << js;
        EXPECT_EQ(contents(("zh_tw/" + js).c_str()), zh) << js;
        EXPECT_NE(contents(("en/" + js).c_str()), zh) << js;
        for (const char* folder : folders)
            EXPECT_EQ(contents((std::string(folder) + "/" + html).c_str()), contents(("en/" + html).c_str())) << html;
    }
    for (const char* file : own_scripts) {
        const std::string zh = contents((std::string("zh_cn/") + file).c_str());
        ASSERT_FALSE(zh.empty()) << file;
        EXPECT_EQ(contents((std::string("de/") + file).c_str()), zh) << file;
        EXPECT_EQ(contents((std::string("zh_tw/") + file).c_str()), zh) << file;
        EXPECT_NE(contents((std::string("en/") + file).c_str()), zh) << file;
    }
}

// A folder has 10 pages with 2 files each, 10 static files and 1 script of the program's own: 31,
// and 4 folders make 124.
TEST(Bundle, HoldsThirtyOneFilesPerFolderInFortyTwoDistinctContents) {
    EXPECT_EQ(bundle_entry_total(), 124u);
    // Holds addresses, not bytes, so equal files stored twice count as two and push the total past
    // 42.
    std::set<const unsigned char*> distinct;
    std::size_t named = 0;
    for (const char* folder : folders) {
        for (const char* page : pages)
            for (const char* ending : {".html", ".js"}) {
                const unsigned char* data = nullptr;
                ASSERT_GT(bundle_get((std::string(folder) + "/" + page + ending).c_str(), &data), 0u) << page << ending;
                distinct.insert(data);
                ++named;
            }
        std::vector<const char*> files(std::begin(statics), std::end(statics));
        files.insert(files.end(), std::begin(own_scripts), std::end(own_scripts));
        for (const char* file : files) {
            const unsigned char* data = nullptr;
            ASSERT_GT(bundle_get((std::string(folder) + "/" + file).c_str(), &data), 0u) << file;
            distinct.insert(data);
            ++named;
        }
    }
    EXPECT_EQ(named, 124u);
    // Equal files share one copy: 10 shells, 10 English and 10 Chinese scripts, 10 other
    // files and the settings page's script in either language.
    EXPECT_EQ(distinct.size(), 42u);
}

// What the program carries: each distinct content once, about 460 KB now (the four
// folders hold about 1 MB). The bound catches a doubling, such as equal files no longer
// shared; the lower one a bundle that lost its pages.
TEST(Bundle, CarriesEachDistinctContentOnce) {
    const auto names = all_names();
    ASSERT_EQ(names.size(), bundle_entry_total());
    // Keyed by address, so entries that share a copy fall together and its length is counted once
    // in carried, while named_bytes counts it for every name.
    std::map<const unsigned char*, size_t> copies;
    size_t named_bytes = 0;
    for (const auto& name : names) {
        const unsigned char* data = nullptr;
        const size_t length = bundle_get(name.c_str(), &data);
        ASSERT_NE(data, nullptr) << name;
        copies[data] = length;
        named_bytes += length;
    }
    size_t carried = 0;
    for (const auto& [data, length] : copies) carried += length;
    // Bytes that no entry reaches make the total larger than the sum; entries that overlap at
    // different addresses make the sum larger than the total.
    EXPECT_EQ(bundle_byte_total(), carried) << "bytes that no entry names, or entries that overlap";
    EXPECT_GT(named_bytes, 2 * carried) << "the language folders' equal files are stored once";
    EXPECT_GT(bundle_byte_total(), 300'000u);
    EXPECT_LT(bundle_byte_total(), 800'000u);
}

TEST(Bundle, ContainsWritesTheNameLineAndEveryEntry) {
    captured.clear();
    bundle_set_log_sink(capture);
    EXPECT_TRUE(bundle_contains("en/index.html"));
    const std::string found = captured;
    captured.clear();
    EXPECT_FALSE(bundle_contains("en/Index.html"));
    const std::string missing = captured;
    bundle_set_log_sink(nullptr);

    EXPECT_EQ(found.rfind("en/index.html,13\n", 0), 0u);
    EXPECT_EQ(missing.rfind("en/Index.html,13\n", 0), 0u);
    size_t lines = 0;
    for (char c : found) lines += c == '\n';
    // One line for the name looked up and one for each entry: 125 with 124 entries.
    EXPECT_EQ(lines, bundle_entry_total() + 1);
    // From the first newline on, a hit and a miss must log the same listing.
    EXPECT_EQ(found.substr(found.find('\n')), missing.substr(missing.find('\n')));
    // The newlines on both sides make this match a whole line, not part of a longer name.
    EXPECT_NE(found.find("\n\"zh_tw/warning.js\"\n"), std::string::npos);
    // Every file of every folder is listed.
    std::set<std::string> listed;
    size_t at = found.find('\n') + 1;
    while (at < found.size()) {
        size_t end = found.find('\n', at);
        listed.insert(found.substr(at + 1, end - at - 2));
        at = end + 1;
    }
    // A set drops repeats, so a name listed twice would leave it short of the entry total.
    EXPECT_EQ(listed.size(), bundle_entry_total());
    for (const char* folder : folders)
        for (const char* file : statics) EXPECT_TRUE(listed.count(std::string(folder) + "/" + file)) << file;
}

// The type follows from the name alone, whether or not the bundle holds it: en/a.png is no entry.
// Case is ignored, and only an ending after the last dot of the last path part counts, so a dot in
// a folder's name, a leading dot or a trailing one gives the general binary type, as an unknown
// ending does.
TEST(Bundle, ContentTypes) {
    struct Case {
        const char* name;
        const char* type;
    };
    const Case cases[] = {
        {"en/index.html", "text/html"},
        {"zh_cn/job.js", "application/javascript"},
        {"en/a.png", "image/png"},
        {"de/favicon.ico", "image/x-icon"},
        {"en/safari-pinned-tab.svg", "image/svg+xml"},
        {"en/browserconfig.xml", "text/xml"},
        {"en/site.webmanifest", "application/manifest+json"},
        {"EN/INDEX.HTML", "text/html"},
        {"x/STYLE.Css", "text/css"},
        {"data.json", "application/json"},
        {"C:\\assets\\zh_cn\\job.js", "application/javascript"},
        {"en/README", "application/octet-stream"},
        {"en/name.", "application/octet-stream"},
        {"en/.profile", "application/octet-stream"},
        {"en.dir/README", "application/octet-stream"},
        {"en/x.unknownext", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    for (const auto& c : cases) EXPECT_STREQ(bundle_content_type(c.name), c.type) << c.name;
}
