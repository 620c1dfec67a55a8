#pragma once
// The links in an installed copy, who made them, and what each pass does
// with one it may not follow. This is the one place the rule is written.
//
// Who made a link (judged as a walk meets it, DIzivoz/Files/io_beneath.h):
// - The installer: a link a release asked for. The installer makes only
//   links whose text names a place below the folder they stand in (no
//   absolute text, no ".." above the copy's top or above the user's link
//   they lie beyond): any other is refused as an entry with "../" in its
//   name is, with its line in the log. Each is recorded by its identity
//   (device, inode and text) before it is put in place, in the copy's record
//   (.ventora_links, in its top folder) and in the list of every link made
//   for the user's copies (ventora_links.txt in the preferences folder), so
//   that it stays the installer's wherever it is moved: by the installer's
//   own renames of a framework's folders, by the user's renames, or in a
//   folder two copies share. Such a link is followed only while it stays
//   beneath the copy. A record of an earlier version knew links by place
//   only: those places (and where the installer's renames put them) are
//   taken by identity at the next run.
// - Nobody can tell: a link the record found already there when it was
//   begun (a copy installed before there was one), one below another mount
//   the record's scan did not enter, and every link of a copy whose record is
//   damaged. Never followed out of the copy; said once a run.
// - Appeared: a link changed after the run began (a folder swapped for a
//   link while the run works). Never followed at all: the file fails with
//   its reason, never success.
// - The user: any other. Followed into the folder it names, whatever lies
//   there; when that folder is not there (a disk away), what lies behind it
//   is left as it is and said once a run.
//
// What each pass does with a link it may not follow (unknown, or the
// user's to a folder that is not there): the checksum pass (and so repair)
// takes the files behind it as they are, neither fetched nor deleted;
// make_dirs makes no folder behind it and goes on; extraction refuses the
// file (a warning alert, the file not counted as installed); the deletion of
// dropped files leaves the file; Remove never enters a link at all and takes
// only what the installer wrote.
#include <set>
#include <string>

#include "DIzivoz/Files/io_beneath.h"

// Names beginning so (in any case) in the copy's top folder are the
// installer's own: no release may list one.
extern const char* const copy_reserved_prefix;
bool copy_reserved_name(const std::string& name);
// The record of the copy's links, in its top folder.
extern const char* const links_record_name;
// The list of every link made in the user's copies, in the preferences folder.
extern const char* const links_made_list_name;

// The places (paths below the copy) of the links the record of the copy
// open at dir_fd says the installer made; none when it is missing or damaged.
std::set<std::string> links_made_in(int dir_fd);

// Begins the record of the copy at root when it has none: every link then
// in the copy is one whose maker cannot be told. 0, or why not.
int links_record_begin(const std::string& root);

// The copy of the run (dest_dir_path) and the judge of its links, as its
// record says (begun when missing and the folder is there). Taken on the
// main thread; the tasks and jobs of a run carry it to their threads.
beneath_copy copy_of_run();

// A pass over the copy starts (main thread): its record is read again, links
// not followed are said again, and links changed from now on have appeared
// during the run.
void links_start_run();
// The record read again, as when the copy's folders have just been made.
void links_reload();

// Main thread: one warning naming the links not followed out of the copy
// since the run started, and one naming the user's links to folders that
// were not there, each link said once a run; nothing when there is none.
void links_say_not_followed();
