#pragma once
// File helpers shared by the tests: a temporary folder per test and whole-file
// reads and writes.
#include <sys/resource.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vtest {

// A fresh empty folder under the system's temporary folder, removed with
// everything in it by the destructor (read-only folders made by a test too).
class temp_folder {
public:
	temp_folder();
	~temp_folder();
	temp_folder(const temp_folder&) = delete;
	temp_folder& operator=(const temp_folder&) = delete;
	const std::string& path() const { return path_; }  // ends in '/'
	std::string file(const std::string& rel) const { return path_ + rel; }

private:
	std::string path_;
};

// The preferences folder this process made for itself when the environment
// named none (removed at its normal exit); empty otherwise. For a program
// that must clear up on a signal too.
std::string own_prefs_folder();

std::string read_file_bytes(const std::string& path);  // empty when unreadable
bool write_file_bytes(const std::string& path, const std::string& bytes);
bool path_exists(const std::string& path);  // lstat succeeds
// Makes the folder and every missing folder above it (0755); true when it is there.
bool make_folders(const std::string& path);
// The lines of a text without their LF (no empty line after a final LF).
std::vector<std::string> lines_of(const std::string& text);
// The names in a folder (not "." nor ".."), sorted; none when it cannot be read.
std::vector<std::string> names_in(const std::string& folder);

// n bytes that do not compress, the same for the same seed.
std::string noise(size_t n, unsigned seed);

// The process's writes are refused past a file size for the life of the
// object, so a test sees that nothing beyond it was ever written (instead
// of filling the disk).
class file_size_cap {
public:
	explicit file_size_cap(rlim_t bytes);
	~file_size_cap();
	file_size_cap(const file_size_cap&) = delete;
	file_size_cap& operator=(const file_size_cap&) = delete;

private:
	rlimit before_;
	void (*old_handler_)(int);
};

}  // namespace vtest
