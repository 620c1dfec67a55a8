#pragma once
// The links in an installed copy, who made them, and what each pass does
// with one it may not follow. This is the one place the rule is written.
//
// The links the installer makes. A release's link is made only when its
// text descends (link_text_descends): not empty, relative, at most
// link_text_most bytes, no NUL, no "..", at least one name once "." and
// empty names are dropped. Any other is refused as an entry with "../" in
// its name is, with its line in the log, as a damaged release. Why each one
// then resolves beneath the folder it stands in, wherever that folder is
// renamed, moved, shared or copied: the kernel looks every name of the text
// up in the folder reached so far, starting at the link's own folder. A
// name is a real entry there (one level further down), or a link made under
// the same rule (which resolves beneath its own folder, itself at or below
// the folder reached: by induction on the kernel's bounded resolution, at
// most 40 links on one lookup), or a link of the user's (where it leads is
// the user's choice). No name goes up, so no step leaves the folder reached.
// The one other kind of name on the way is a link an earlier version made
// whose text climbs: the record knows it, no walk of ours follows it out,
// and a link of this version resolves out through it only as far as that
// link itself already leads.
// The links a release carries all descend (a framework's Versions/Current ->
// A, Foo -> Versions/Current/Foo).
//
// Who made a link met on a walk (DIzivoz/Files/io_beneath.h):
// - Any link whose text descends is harmless whoever made it: judged as the
//   installer's, followed, and it can only stay beneath.
// - The installer, for a link whose text does not descend: one an earlier
//   version made and recorded (in the copy's record, .ventora_links in its
//   top folder, by identity: device, inode, birth time and text; or, in the
//   earlier version's list of every link it made, ventora_links.txt in the
//   preferences folder, read and never written). Followed only while it
//   stays beneath the copy.
// - Nobody can tell: a link found when the record was begun (a copy from
//   before it), one below another mount the record's scan did not enter, and
//   every such link of a copy whose record could not be begun. Never followed
//   out of the copy; said once a run.
// - Appeared: a link changed after the run began (a folder swapped for a
//   link while the run works). Never followed at all: the file fails with
//   its reason, never success.
// - The user: any other. Followed into the folder it names, whatever lies
//   there; when that folder is not there (a disk away), what lies behind it
//   is left as it is and said once a run.
//
// The copy's record keeps only what a run must judge, and never grows: this
// version adds nothing when it makes a link. At a run's start it is brought
// to that: lines of links whose text descends, duplicates and links gone
// are dropped, a link moved is taken at its new place, and the earlier
// version's lines that knew a link by its place only become identities.
// Such a line whose link is not at its place (nor where the installer's
// framework renames put it) vouches for nothing: the record is begun anew
// from a scan of the copy, as are a damaged record and one past its bound,
// every link whose text does not descend found. It is written whole and
// renamed into place; a missing one is begun under a name of its own and
// linked in only while there is none. The copy's lock is only ever tried:
// while another process holds it the record serves as read.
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
// The earlier version's list of every link made in the user's copies, in
// the preferences folder.
extern const char* const links_made_list_name;

// The places (paths below the copy) of the links the record of the copy
// open at dir_fd says an earlier version made (its place-only lines, and
// identity lines whose text does not descend); none when it is missing or
// damaged.
std::set<std::string> links_made_in(int dir_fd);

// Begins the record of the copy at root when it has none: every link then
// in the copy whose text does not descend is one whose maker cannot be
// told. 0, or why not.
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

// Main thread: true the first time in a run that the copy's disk was found
// to hold no links (err_no_links), false afterwards.
bool links_say_no_links_once();

// True when err is a disk without links that this run has already named:
// the log says destination was not made, and nothing more is to be said.
bool links_no_links_said_before(int err, const std::string& destination);

// Main thread: one warning naming the links not followed out of the copy
// since the run started, and one naming the user's links to folders that
// were not there, each link said once a run; nothing when there is none.
void links_say_not_followed();
