#pragma once
// Operations on paths beneath a root folder (an installed copy). Every
// component below the root is opened without following links; a link met
// on the way is followed only while it stays beneath the root, so whatever
// an earlier release left in the copy, nothing is made, renamed, linked or
// deleted outside it; only a link the copy's judge says the user made is
// followed out, into the folder it names. The last component itself is
// never followed: it is what is made, renamed or deleted.
//
// Paths are absolute and begin with root (which ends in '/'); one trailing
// '/' of a path is ignored when it is split into its folder and last
// component. Results: 0, an errno value, err_archive_escape when the path
// is not under root or a link on its way leads out of it, err_link_unknown
// when the link leading out is one whose maker the judge cannot tell,
// err_link_appeared when a link on the way was not there when the run
// began, or err_link_away when a link of the user's on the way names a
// folder that is not there.
//
// The file has two parts: the walk beneath a root (io_beneath.cpp) and the
// deletion of a folder that never crosses into another mount
// (io_beneath_delete.cpp).
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// ---- the walk beneath a root (io_beneath.cpp) -------------------------------

// A link met on the way below a root, as the walk saw it.
struct link_seen {
	std::string place;  // where it stands below the root (see link_judge)
	std::string text;   // what it holds
	dev_t dev = 0;      // its own identity: a rename keeps it, wherever the link goes
	ino_t ino = 0;
	struct timespec btime = {0, 0};  // when it was made, where the file system keeps it (else 0):
	                                 // an inode used again by a later file is not the same link
	struct timespec ctime = {0, 0};  // its last change: when it was made, or moved
};

// The type, identity and times of name in the folder open at dir_fd, never
// followed (AT_EMPTY_PATH in flags and an empty name: what dir_fd itself is
// open at) into out; its text is not read. 0 or an errno; mode, when given,
// receives its type and mode.
int link_identity(int dir_fd, const char* name, int flags, link_seen& out, mode_t* mode = nullptr);

// Who made a link met on the way below a root.
enum class link_maker {
	program,  // followed only while it stays beneath the root
	user,     // followed into the folder it names, the rest of the path beneath that folder
	unknown,  // as the program's; a walk it would lead out reports it and fails with err_link_unknown
	appeared, // not there when the run began: never followed, the walk fails with err_link_appeared
};

// Tells who made the links of a folder tree (an installed copy). A link's
// place is where it stands below the root, names joined by '/': the real
// folders walked, and beyond a link of the user's the place of that link.
// Called from any thread.
class link_judge {
public:
	virtual ~link_judge() = default;
	virtual link_maker maker(const link_seen& link) const = 0;
	// A link of unknown maker was not followed out; text is where it leads.
	virtual void not_followed(const std::string& place, const std::string& text) const = 0;
	// A link of the user's leads to a folder that is not there (its disk away).
	virtual void away(const std::string& place, const std::string& text) const {}
	// A name in the root's own folder that nothing walked here may make,
	// rename, open or remove (err_archive_escape).
	virtual bool reserved(const std::string& name) const = 0;
};

// The most bytes a link text of a release may hold: far above any real one.
const size_t link_text_most = 1024;

// Whether a link holding text only descends from the folder it stands in:
// not empty, at most link_text_most bytes, no NUL, not absolute, no ".."
// name, and at least one name left once "." and empty names are dropped.
// The program makes no other link (see Installer-f/utils_links.h for why
// each one then resolves beneath the folder it stands in), and a copy's
// judge takes any such link for the program's, whoever made it.
bool link_text_descends(const std::string& text);

// A root folder (ends in '/') and the judge of its links; without one every
// link is the program's. A plain path converts to one.
struct beneath_copy {
	beneath_copy() = default;
	beneath_copy(const std::string& root_path) : root(root_path) {}
	beneath_copy(const char* root_path) : root(root_path) {}
	beneath_copy(std::string root_path, std::shared_ptr<const link_judge> judge)
	    : root(std::move(root_path)), links(std::move(judge))
	{
	}
	std::string root;
	std::shared_ptr<const link_judge> links;
};

// Opens the folder that holds path's last component, beneath the copy (an
// O_PATH descriptor the caller closes); leaf, when given, receives that
// component; place, when given, the component's place.
int beneath_open_parent(const beneath_copy& copy, const std::string& path, int& dir_fd, std::string* leaf,
                        std::string* place = nullptr);

// Opens the folder path itself beneath the copy (an O_PATH descriptor).
int beneath_open_folder(const beneath_copy& copy, const std::string& path, int& dir_fd);

// Removes a file or link; a path ending in '/' removes that empty folder.
int beneath_unlink(const beneath_copy& copy, const std::string& path);

// Makes one folder (mode as given, less the process's mask).
int beneath_mkdir(const beneath_copy& copy, const std::string& path, mode_t mode = 0755);

// Renames folder + from to folder + to (folder ends in '/'); a link at from
// is left where it is when keep_links is set (EPERM).
int beneath_rename(const beneath_copy& copy, const std::string& folder, const std::string& from,
                   const std::string& to, bool keep_links);

// The copy the calling thread's extractions are made beneath: while one is
// set, every file, link and folder an extraction makes is made beneath it,
// and the walks of the thread keep the copy's folder open between them.
class beneath_root_scope {
public:
	explicit beneath_root_scope(const beneath_copy& copy);
	~beneath_root_scope();
	beneath_root_scope(const beneath_root_scope&) = delete;
	beneath_root_scope& operator=(const beneath_root_scope&) = delete;

private:
	const beneath_copy* saved_;
	beneath_copy copy_;
};
const beneath_copy* beneath_copy_now();  // null when none is set
const std::string* beneath_root();       // its root; null when none is set

// While one lives, the calling thread's walks keep the root folder they
// start from open between them (a pass over many files of one copy).
class beneath_keep_root {
public:
	beneath_keep_root();
	~beneath_keep_root();
	beneath_keep_root(const beneath_keep_root&) = delete;
	beneath_keep_root& operator=(const beneath_keep_root&) = delete;
};
// Closes the root folder this thread's walks kept open (so that the copy's
// volume is not held busy once a run is over).
void beneath_forget_root();

// ---- the names of a folder, and the mounts they lie on (io_beneath_delete.cpp)

// The names in the folder open at fd ('.' and '..' left out), in name order
// ignoring case; types, when given, receives each one's type as the folder
// tells it (DT_UNKNOWN where it does not). 0 or an errno (names then holds
// what was read).
int names_in(int fd, std::vector<std::string>& names, std::vector<unsigned char>* types = nullptr);

// The mount the entry name of the folder open at dir_fd lies on, never
// followed (with AT_EMPTY_PATH in flags and an empty name: the folder
// itself). The kernel's mount id, so that a bind mount of the same file
// system is told from the folder's own; only where the kernel gives none
// does the device stand in for it, marked so that it never equals a mount
// id. 0 or an errno; mode, when given, receives the entry's type and mode.
int mount_of(int dir_fd, const char* name, int flags, unsigned long long& mnt, mode_t* mode = nullptr);

// ---- deleting a folder (io_beneath_delete.cpp) -------------------------------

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
	// Called once everything else went, right before `last` goes; kept_any:
	// the folder stays, holding what was kept.
	void (*before_last)(bool kept_any, void* ctx) = nullptr;
	beneath_pick (*pick)(const std::string& rel, void* ctx) = nullptr;
	void (*kept)(const std::string& rel, void* ctx) = nullptr;
	// When given, receives the path below the folder where a walk failed.
	std::string* failed_at = nullptr;
};
int beneath_delete_folder(const std::string& folder, const beneath_delete_how& how);
// The kernel's id of the mount a path (links followed) is on, so that a
// mount point is told from the folder it stands in, a bind mount of the same
// disk included (the device stands in where the kernel gives no id); 0 or
// an errno.
int path_mount_id(const std::string& path, unsigned long long* mnt);
