#pragma once
// Bounds of the answers the program takes whole from the network, far above
// anything a real release sends, so a broken or hostile server cannot fill
// the disk or the memory with one answer. A bound passed fails that answer.

enum answer_kind {
	answer_server_list = 0,  // "serverlist9.txt", for the wizard and the about window
	answer_manifest_zip,     // the zipped manifest as downloaded
	answer_manifest_text,    // all that unpacks from it, or from the disc's
	answer_installer,        // the updater archive the about window fetches
	answer_installer_files,  // all that unpacks from it
	answer_kind_count
};

// A million-file manifest is about 70 MB of text; deflated it is never above
// half its size (the signatures hardly compress, the paths do).
const long long server_list_bound = 4ll << 20;
const long long manifest_text_bound = 256ll << 20;
const long long manifest_zip_bound = manifest_text_bound / 2;
const long long installer_download_bound = 1ll << 30;
// An updater is tens of megabytes; even an archive at its download bound
// does not unpack to twice that (deflate hardly halves a program).
const long long installer_files_bound = 2 * installer_download_bound;

// The bound in effect for a kind of answer, in bytes.
long long answer_bound(answer_kind kind);

// The slot's next transfer stops once its answer passes the kind's bound;
// set only while the slot is idle, so it goes to the transfer started next.
void bound_next_answer(int slot_index, answer_kind kind);

// Test seam: another bound for a kind, so a test need not move the real
// amount of data; 0 restores the default. The program never calls it.
void set_answer_bound(answer_kind kind, long long bytes);
