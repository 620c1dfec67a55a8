// Temporary folders and whole-file reads and writes shared by the tests.
#include "tests/support/test_files.h"

#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vtest {

temp_folder::temp_folder()
{
	const char* tmp = getenv("TMPDIR");
	// An empty TMPDIR counts as unset.
	std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ventora-test-XXXXXX";
	// mkdtemp overwrites the XXXXXX in place, so it needs a writable buffer that ends in NUL.
	std::vector<char> buf(pattern.begin(), pattern.end());
	buf.push_back('\0');
	if (!mkdtemp(buf.data())) throw std::runtime_error("temp_folder: mkdtemp failed");
	path_ = std::string(buf.data()) + "/";
}

temp_folder::~temp_folder()
{
	if (path_.empty()) return;
	// Read-only folders made by a test must not stop the removal.
	nftw(path_.c_str(),
	     [](const char* p, const struct stat*, int type, struct FTW*) {
		     // The first pass makes every folder 0700 so its entries can be unlinked. FTW_PHYS
		     // keeps links from being followed, so only the folder's own tree is touched.
		     if (type == FTW_D) chmod(p, 0700);
		     return 0;
	     },
	     16, FTW_PHYS);
	nftw(path_.c_str(),
	     [](const char* p, const struct stat*, int type, struct FTW*) {
		     // FTW_DEPTH reports a folder after its contents, so it is already empty when rmdir
		     // runs.
		     if (type == FTW_DP) rmdir(p);
		     else unlink(p);
		     return 0;
	     },
	     16, FTW_DEPTH | FTW_PHYS);
}

namespace {
// The program's preferences folder, when the environment names none: one of
// this test process's own, so that no test reads or writes the preferences
// of whoever runs the tests, nor another test process's.
struct process_prefs {
	temp_folder* folder = nullptr;
	// Set at static initialisation. A child made by fork inherits the value but has another pid,
	// so neither the destructor nor own_prefs_folder deals with the folder in the child.
	pid_t owner = getpid();
	process_prefs()
	{
		// A config home that is already set is left alone, and folder stays null.
		if (getenv("XDG_CONFIG_HOME")) return;
		folder = new temp_folder;
		setenv("XDG_CONFIG_HOME", (folder->path() + "config").c_str(), 1);
	}
	~process_prefs()
	{
		if (getpid() == owner) delete folder;  // a forked child's exit leaves it
	}
} g_process_prefs;
}  // namespace

std::string own_prefs_folder()
{
	return g_process_prefs.folder && getpid() == g_process_prefs.owner ? g_process_prefs.folder->path() : "";
}

std::string read_file_bytes(const std::string& path)
{
	std::ifstream f(path, std::ios::binary);
	std::ostringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
	std::vector<std::string> out;
	for (size_t at = 0; at < text.size();) {
		const size_t end = text.find('\n', at);
		// For "a\n\nb" this gives "a", "", "b". For "a\n" the final LF ends the loop, so there is
		// only "a".
		out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
		at = end == std::string::npos ? text.size() : end + 1;
	}
	return out;
}

std::vector<std::string> names_in(const std::string& folder)
{
	std::vector<std::string> out;
	if (DIR* d = opendir(folder.c_str())) {
		while (dirent* e = readdir(d))
			if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
		closedir(d);
	}
	std::sort(out.begin(), out.end());
	return out;
}

bool write_file_bytes(const std::string& path, const std::string& bytes)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	return static_cast<bool>(f);
}

bool make_folders(const std::string& path)
{
	// The search starts at 1 so that the leading '/' of an absolute path yields no empty prefix.
	// "/a/b" makes "/a", then "/a/b".
	for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
		const std::string upto = path.substr(0, at);
		// An EEXIST is accepted here; the stat below still rejects a name that exists but is not a
		// folder.
		if (!upto.empty() && mkdir(upto.c_str(), 0755) != 0 && errno != EEXIST) return false;
		if (at == std::string::npos) break;
	}
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const std::string& path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

std::string noise(size_t n, unsigned seed)
{
	std::string out(n, '\0');
	for (size_t i = 0; i < n; ++i) {
		seed = seed * 1103515245u + 12345u;
		// Each byte takes bits 16 to 23 of the new state of a linear congruential step, so one
		// seed always yields the same bytes.
		out[i] = char(seed >> 16);
	}
	return out;
}

file_size_cap::file_size_cap(rlim_t bytes)
{
	getrlimit(RLIMIT_FSIZE, &before_);
	// SIGXFSZ is ignored so that a write past the cap fails with EFBIG and the process is not
	// killed. The destructor restores the limit and then the handler.
	old_handler_ = signal(SIGXFSZ, SIG_IGN);
	rlimit cap = before_;
	cap.rlim_cur = bytes;
	setrlimit(RLIMIT_FSIZE, &cap);
}

file_size_cap::~file_size_cap()
{
	setrlimit(RLIMIT_FSIZE, &before_);
	signal(SIGXFSZ, old_handler_);
}

}  // namespace vtest
