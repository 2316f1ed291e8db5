// The safety tables: each case runs a real executable in a folder of its
// own and checks its status, its exact message, every name in the folder
// afterwards (no output or temporary file left behind on failure) and every
// input byte for byte.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

struct Case {
    const char* name;
    std::string setup; // shell commands run in the case's folder first
    std::vector<std::string> args;
    int status;
    std::string err;
    std::set<std::string> files;             // every name in the folder afterwards, inputs included
    std::map<std::string, std::string> kept = {}; // files that must hold these bytes afterwards
    std::string produced = "";                // a file that must exist afterwards and start with `prefix`
    std::string prefix = "";
    std::string link = "";                    // a name that must still be a symbolic link
    std::string run = "exec \"$0\" \"$@\"";   // how the tool is started
};

// Every name under `folder`, relative to it, without following links.
std::set<std::string> namesIn(const std::string& folder);

// Runs each case of `cases` with `program`, in a fresh folder holding `inputs`.
void runTable(const char* program, const std::map<std::string, std::string>& inputs, const std::vector<Case>& cases);
