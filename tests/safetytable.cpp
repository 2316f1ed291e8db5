/*
 * Runs a table of cases against one executable, each in a new folder filled with the inputs, then
 * checks status, stderr, the names in the folder and the files' bytes; stdout is not compared.
 */
#include "safetytable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "testutil.h"

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    // Subfolders are listed too, as "sub" and "sub/p.svg", but links to folders are not followed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.insert(entry.path().string().substr(folder.size() + 1));
    return names;
}

void runTable(const char* program, const std::map<std::string, std::string>& inputs, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        TempDir dir;
        for (const auto& [name, bytes] : inputs)
            writeFile(dir.file(name), bytes);
        // The newlines keep the script valid when setup is empty; 99 is a status no case expects.
        RunResult r = runUnderBash("cd '" + dir.path + "' || exit 99\n" + c.setup + "\n" + c.run, program, c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        std::set<std::string> expected = c.files;
        for (const auto& input : inputs)
            expected.insert(input.first);
        EXPECT_EQ(namesIn(dir.path), expected) << c.name;
        for (const auto& [name, bytes] : inputs)
            EXPECT_EQ(readFile(dir.file(name)), bytes) << c.name << ": input " << name;
        for (const auto& [name, bytes] : c.kept)
            EXPECT_EQ(readFile(dir.file(name)), bytes) << c.name << ": " << name;
        if (!c.produced.empty()) {
            std::string got = fileExists(dir.file(c.produced)) ? readFile(dir.file(c.produced)) : "";
            EXPECT_EQ(got.substr(0, c.prefix.size()), c.prefix) << c.name << ": " << c.produced;
        }
        struct stat info;
        // lstat looks at the link itself, where stat would follow it and report the target.
        if (!c.link.empty()) {
            EXPECT_TRUE(lstat(dir.file(c.link).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) << c.name;
        }
    }
}

