#pragma once
// The links in an installed copy and who made them. The installer writes
// every link it makes into a record in the copy's top folder, for good,
// before making it; a link the record does not name was made by the user,
// and paths are followed through it into the folder it names. A link the
// record found already there when it was begun (a copy installed before
// there was one) is one whose maker cannot be told: never followed out of
// the copy, and said once a run.
#include <set>
#include <string>

#include "DIzivoz/Files/io_beneath.h"

// Names beginning so in the copy's top folder are the installer's own: no
// release may list one.
extern const char* const copy_reserved_prefix;
bool copy_reserved_name(const std::string& name);
// The record of the copy's links, in its top folder.
extern const char* const links_record_name;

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

// A pass over the copy starts (main thread): its record is read again, and
// links not followed are said again.
void links_start_run();
// The record read again, as when the copy's folders have just been made.
void links_reload();

// Main thread: one warning naming the links not followed out of the copy
// since the run started, each said once a run; nothing when there is none.
void links_say_not_followed();
