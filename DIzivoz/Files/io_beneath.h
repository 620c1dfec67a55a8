#pragma once
// Operations on paths beneath a root folder (an installed copy). Every
// component below the root is opened without following links; a link met
// on the way is followed only while it stays beneath the root, so whatever
// an earlier release left in the copy, nothing is made, renamed, linked or
// deleted outside it. The last component itself is never followed: it is
// what is made, renamed or deleted.
//
// Paths are absolute and begin with root (which ends in '/'); one trailing
// '/' of a path is ignored when it is split into its folder and last
// component. Results: 0, an errno value, or err_archive_escape when the path
// is not under root or a link on its way leads out of it.
#include <sys/types.h>

#include <string>

// Opens the folder that holds path's last component, beneath root (an O_PATH
// descriptor the caller closes); leaf, when given, receives that component.
int beneath_open_parent(const std::string& root, const std::string& path, int& dir_fd, std::string* leaf);

// Removes a file or link; a path ending in '/' removes that empty folder.
int beneath_unlink(const std::string& root, const std::string& path);

// Makes one folder (mode as given, less the process's mask).
int beneath_mkdir(const std::string& root, const std::string& path, mode_t mode = 0755);

// Renames folder + from to folder + to (folder ends in '/'); a link at from
// is left where it is when keep_links is set (EPERM).
int beneath_rename(const std::string& root, const std::string& folder, const std::string& from,
                   const std::string& to, bool keep_links);

// The calling thread's root for extraction: while one is set, every file,
// link and folder an extraction makes is made beneath it.
class beneath_root_scope {
public:
	explicit beneath_root_scope(const std::string& root);
	~beneath_root_scope();
	beneath_root_scope(const beneath_root_scope&) = delete;
	beneath_root_scope& operator=(const beneath_root_scope&) = delete;

private:
	const std::string* saved_;
	std::string root_;
};
const std::string* beneath_root();  // null when none is set
// Closes the root folder this thread's extractions kept open (so that the
// copy's volume is not held busy once a run is over).
void beneath_forget_root();

// Deletes the folder `folder` and everything in it beneath a descriptor of
// the folder itself: a link at its top is never followed (the call fails and
// the link stays), a link below is removed as a link, and no other mount is
// entered (a bind mount of the same file system included: mounts are told
// apart by their ids, not by their devices). Entries are taken in name order,
// ignoring case; the first failure ends the walk and is the result.
//
// With `pick` set, only what it picks goes: it is called with each entry's
// path below the folder (a folder's ending in '/'). A picked file or link is
// removed; a picked folder is entered and removed once empty; anything else
// stays and is told to `kept` with the same path, as is an entry of another
// mount, which is never entered or removed. A folder that stays not empty
// for that is no failure; the folder itself goes when it is left empty.
enum class beneath_pick {
	keep,
	remove,
	// Removed after everything else in the folder itself, before `last`.
	remove_late,
};
struct beneath_delete_how {
	// Names beginning with '.' are kept (their folder's removal then fails
	// with ENOTEMPTY).
	bool keep_hidden = false;
	// Called with the folder's open descriptor before anything is deleted;
	// nothing is deleted (EPERM) unless it says yes.
	bool (*proven)(int dir_fd, void* ctx) = nullptr;
	void* ctx = nullptr;
	// A name in the folder itself removed after everything else, so that a
	// walk that fails part way leaves it.
	std::string last;
	beneath_pick (*pick)(const std::string& rel, void* ctx) = nullptr;
	void (*kept)(const std::string& rel, void* ctx) = nullptr;
	// When given, receives the path below the folder where a walk failed.
	std::string* failed_at = nullptr;
};
int beneath_delete_folder(const std::string& folder, const beneath_delete_how& how);
