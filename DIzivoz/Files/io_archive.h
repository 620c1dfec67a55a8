#pragma once
// Archive extraction and creation (.zip, .7z) and file MD5 signatures.
// Every function returns an error code: 0 on success, otherwise an errno
// value, minizip's or the 7z reader's code, or one of the program's own
// codes (20001...) whose text error_str() gives.
#include <atomic>
#include <cstdint>
#include <string>

#include <unzip.h>

#include "DIzivoz/Files/io_beneath.h"

// Every file and link is written in pieces to a temporary file of its own
// folder and renamed over its path only once whole and checked, with its
// mode, dates and forks already set: a failed or interrupted extraction
// leaves the previous file as it was, and memory does not grow with an
// entry's size.

// Flags of an extraction.
enum {
	extract_executable = 1,  // every regular file written gets mode 0755
};

// Extracts every entry of a .zip into out_dir (which ends in '/').
// name_io, when given, receives the stored name of the first entry; with
// use_name set, every entry is written to out_dir + *name_io instead.
int zip_to_file(const std::string& zip, const std::string& out_dir, std::string* name_io, int use_name,
                int flags = 0);

// Extracts every file item of a .7z into out_dir (which ends in '/'); no
// folders are made and no dates or links restored. name_io, when given,
// receives the full output path of each item written.
int p7z_to_file(const std::string& archive, const std::string& out_dir, std::string* name_io, int use_name,
                int flags = 0);

// As zip_to_file and p7z_to_file without a first-entry name, reading an
// archive already open at fd (which stays open); zip names it in the log.
// With a copy, everything is made beneath it (out_dir lies in it).
int zip_fd_to_file(int fd, const std::string& zip, const std::string& out_dir, int flags = 0,
                   const beneath_copy* copy = nullptr);
int p7z_fd_to_file(int fd, const std::string& out_dir, int flags = 0, const beneath_copy* copy = nullptr);
// As zip_fd_to_file for an archive whose bytes are in memory (size at data).
int zip_mem_to_file(const char* data, size_t size, const std::string& zip, const std::string& out_dir, int flags = 0,
                    const beneath_copy* copy = nullptr);

// Extractions on the calling thread stop at their next piece, leaving the
// files they were writing as they were, once *flag is set (ECANCELED);
// null clears it.
void set_extract_cancel(const std::atomic<bool>* flag);
bool extract_cancel_requested();  // for the calling thread

// What the caller knows of the one file an extraction installs, checked as
// its bytes are written: a file (or link text) that differs from md5, or
// file bytes past max_bytes in the whole archive, fail the extraction
// (err_signature_mismatch, err_archive_too_big) before anything is put in
// place; so does an archive that never makes path while md5 is given.
struct extract_expect {
	std::string path;        // the file, as the extraction's folder + entry name
	std::string md5;         // 32 lower-case hex digits; empty: not checked
	uint64_t max_bytes = 0;  // 0: no bound
	// The sizes every .zip entry states, together, are held to max_bytes
	// before anything is written: a refused archive leaves nothing behind.
	bool total_first = false;
	// The file put in place is told by extract_placed (a call more a file).
	bool identify = false;
};
// For extractions on the calling thread; null clears it.
void set_extract_expect(const extract_expect* expect);
// The file the calling thread's extractions last put in place: true with
// its device and inode when that was a file (not a link) at path.
bool extract_placed(const std::string& path, uint64_t& dev, uint64_t& ino);

// A zip taken as it arrives (a download's body), so that it is neither kept
// whole nor written twice: its first entry goes into place under a
// temporary name as its bytes come, and what follows that entry's data (its
// central records, at most zip_arriving_tail_most bytes) is kept. finish
// then extracts the archive as zip_mem_to_file would from the whole of it:
// the first entry is checked against its central record, and put in place,
// only there. One thread feeds it and finishes it.
const size_t zip_arriving_tail_most = (size_t(1) << 20) + (size_t(256) << 10);
class zip_arriving {
public:
	// length: the whole archive's; expect is checked as for
	// set_extract_expect (a copy is kept).
	zip_arriving(uint64_t length, const std::string& out_dir, int flags, const beneath_copy& copy,
	             const extract_expect& expect);
	~zip_arriving();
	zip_arriving(const zip_arriving&) = delete;
	zip_arriving& operator=(const zip_arriving&) = delete;

	// The archive's next bytes. False only on the first call, and then
	// nothing is taken: the archive is not one to take as it comes (those
	// bytes must hold its first entry's whole header, a plain file's).
	bool feed(const char* data, size_t n);
	// After the last byte: the extraction's result, as zip_mem_to_file's;
	// zip names the archive in the log.
	int finish(const std::string& zip);

	struct state;

private:
	state* s_;
};

// zip_to_file for an archive whose files together may take at most max_bytes
// (not 0): the sizes its entries state are summed before anything is
// written, and no entry is written past its stated size. Past the bound it
// fails with err_archive_too_big and leaves nothing.
int zip_to_file_within(const std::string& zip, const std::string& out_dir, std::string* name_io, uint64_t max_bytes);

// Names of the temporary files extraction writes: this prefix, then 16
// lower-case hex digits. One left by a killed run may be removed.
extern const char* const extract_temp_prefix;
bool is_extract_temp_name(const std::string& name);
// Random bits for the names of temporary files (a generator per thread,
// seeded once: naming a file costs no system call).
uint64_t random_name_bits();

// Test seam: when set, called at named points of extraction and deletion
// with the path concerned: "extract-piece" (the first piece of a file is
// written), "extract-written" (all of it, before its mode), "link-made"
// (a link is in place), "delete-done" (a dropped file was deleted),
// "delete-last-gone" (a folder's deletion removed its last name, the folder
// itself not yet);
// and of a new copy's proof and its removal: "unfinished-folder-made" (the
// folder, no proof yet), "unfinished-proof-written" (the proof whole, not yet
// renamed into place), "remove-registered-gone" (the registry line taken,
// nothing else), "remove-kept-line-marked" (a folder that keeps the user's
// files: its unfinished line marked done, its proof not yet gone),
// "remove-folder-gone" (the folder gone, its unfinished line not yet). A test stops the process there. The program never sets it.
using crash_point_hook = void (*)(const char* point, const std::string& path);
void set_crash_point_hook(crash_point_hook hook);
void crash_point(const char* point, const std::string& path);
// Test seam: when not 0, making a link answers this errno, as a disk that
// holds no links does (FAT and exFAT answer EPERM). The program never sets it.
void set_link_refusal(int err);

// Writes a new .zip holding the one file (or link text) src and, when the
// file carries a resource fork, its "__MACOSX/._name" entry.
int file_to_zip(const std::string& src, const std::string& zip);

// 32 lower-case hex digits of the MD5 of the file's bytes (of the link text
// for a symbolic link) into digest; 20006 when nothing could be read.
int calc_file_md5(const std::string& path, std::string& digest);
// The same for name in the folder dir_fd, never following a link there.
int calc_file_md5_at(int dir_fd, const std::string& name, std::string& digest);
// The signature of the regular file open at fd, read from its start (fd
// stays open); err_file_open_read for anything else or nothing to read.
int calc_open_file_md5(int fd, std::string& digest);

// Step of zip_to_file: the current entry of the open archive is AppleDouble
// data for the data file named by path (the last "._" is removed from it).
int unzip_resource_fork(unzFile zip, const std::string& path, const unz_file_info64& info);

// Step of zip_to_file: the current entry is a symbolic link made at path.
int unzip_symlink(unzFile zip, const std::string& path, const unz_file_info64& info);
