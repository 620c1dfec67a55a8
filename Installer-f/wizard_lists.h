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
// The lines of the list file `name`; false when it could not be read (not
// a plain file, or far larger than any list). Read again only once the file
// changed: the pages ask every frame.
bool read_list(const char* name, std::vector<list_line>& out);

// While one lives, this process holds the lock on the lists of the
// preferences folder: another run neither reads nor writes a list to change
// it meanwhile. Taken again in the same process (on any thread) it nests.
// Never waited for longer than another run's edit of a list takes (a few
// milliseconds): the frame loop goes on. held() is false when the lock could
// not be had (error() says why; busy(): another run of the installer holds
// it, and the page that needs it waits and says so); the lists are then not
// written.
class list_lock {
public:
	list_lock();
	~list_lock();
	list_lock(const list_lock&) = delete;
	list_lock& operator=(const list_lock&) = delete;
	bool held() const;
	bool busy() const;
	int error() const;
};
// Where flock finds no lock service (ENOLCK, EOPNOTSUPP, ENOSYS: a home on a
// network file system whose lock manager cannot be reached), the lists are
// held by a file made only where none is, which names the run holding it
// (computer, boot, process and its start) and is taken over once that run is
// gone; where no such file can be made either, they are edited without a
// lock, and the log says so.
// Test seam: the call that locks the lock file (flock); null restores it.
// The program never sets it.
void set_list_lock_call(int (*call)(int fd, int operation));
// True when the lock could be had now: the frame loop's poll while a page
// waits for another run's hold.
bool list_lock_free();
// What a page waiting for another run's hold of the lists says.
std::string lists_busy_text();

// True when the folder of a line is gone for good and its line may go: the
// folder is not there, while the place it was on is (its parent is a folder
// that holds something and stands on the same mount as its own parent). A
// copy on a disk that is away keeps its line: a missing parent, an empty
// mount point, or another disk mounted in its place.
bool list_folder_gone(const std::string& entry);

// Rewrites a list file under the lists' lock: every line naming folder goes;
// `add` (a whole line), when given, is appended unless `once` and a line
// names folder already; in the unfinished list the lines of folders that are
// gone (list_folder_gone) and those of Removes that are done
// (unfinished_line_settled) go too. Every other line stays byte for byte. False when it was not
// written (a folder whose path holds a control character is never added);
// a failure is logged and said once a run, another run's hold only logged.
bool rewrite_list(const char* name, const std::string& folder, const std::string& add, bool once);
// The same, saying nothing: 0 when written (or nothing to change), else why
// not: an errno (EWOULDBLOCK: another run holds the lock), or
// list_refused_line for a folder whose path holds a control character.
const int list_refused_line = -1;
int rewrite_list_quietly(const char* name, const std::string& folder, const std::string& add, bool once);
void remove_lines(const char* name, const std::string& folder);
// A line of the unfinished list that a Remove marked as done, the folder
// kept for what the user had put there: its proof, while the folder still
// holds it, goes now. True when the line may go (false for any other line,
// and while the folder cannot be looked at).
bool unfinished_line_settled(const list_line& l);
// Takes the unfinished list's lines that prove nothing any more (folders
// gone for good, Removes that are done), quietly; nothing while another run
// holds the lists.
void tidy_unfinished_list();
