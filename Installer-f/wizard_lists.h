#pragma once
// The two list files in the preferences folder that the registry and the
// unfinished-copy proof share: the registry of installed copies and the
// list of copies whose install has not finished.
#include <string>
#include <vector>

extern const char* const registry_name;    // "ventora_install.txt"
extern const char* const unfinished_name;  // "ventora_install_unfinished.txt"

// The preferences folder the lists live in; empty when there is none.
std::string registry_folder();

// A line of a list file: the whole line as stored (with its LF), the entry
// (up to the first CR, LF or NUL) and what follows a NUL up to the line's end.
struct list_line {
	std::string raw, entry, proof;
};
std::vector<list_line> split_lines(const std::string& all);
// The lines of the list file `name`; false when it could not be read.
bool read_list(const char* name, std::vector<list_line>& out);

// Rewrites a list file: every line naming folder goes; `add` (a whole line),
// when given, is appended unless `once` and a line names folder already.
// Every other line stays byte for byte. False when it was not written.
bool rewrite_list(const char* name, const std::string& folder, const std::string& add, bool once);
void remove_lines(const char* name, const std::string& folder);
