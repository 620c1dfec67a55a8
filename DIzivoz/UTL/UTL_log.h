#pragma once
// The log stream type behind `xer`: an std::ofstream whose own file buffer
// holds the file, reached through a forwarding buffer. Several threads write
// to the log at once and lines never interleave: the thread whose line is
// unfinished at the end of the file writes on into it, and what other
// threads write meanwhile is held until that line ends, or until more than
// 64 KB is held: then that line is ended where it stands and the held text
// goes out. Until the log is opened everything written to it is dropped.
// open, is_open and close act on that same file buffer whether reached as a
// log_stream or as an std::ofstream, and either close writes the text held
// for other threads, each on lines of its own, before the file closes; a
// log_stream's own also take the writers' lock. std::ofstream's are not
// virtual and cannot take it: closing or opening through an std::ofstream
// while another thread writes frees the file's buffer under that writer, so
// reached as an std::ofstream the log is closed and opened only while no
// other thread writes to it.
#include <cstdio>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <unordered_map>

// The forwarding buffer in front of the file.
class log_streambuf : public std::streambuf {
public:
	explicit log_streambuf(std::filebuf* file);
	~log_streambuf() override;
	// std::filebuf's meaning, under the lock: opening a file that is open
	// fails; closing writes what is held for other threads first.
	bool open_file(const std::string& path, std::ios::openmode mode);
	bool file_is_open() const;
	bool close_file();
	// What a closing file still owes: the held text, each thread's on lines
	// of its own, handed out a piece at a time (room bytes at most into to).
	// True while more is to come. The file buffer's close asks for it
	// however it is reached.
	bool closing_text(char* to, size_t room, size_t* written);
	// The thread of this key ends: its unfinished line is ended, so the
	// others' lines are not held behind it.
	void thread_ends(unsigned long thread);

protected:
	int_type overflow(int_type ch) override;
	std::streamsize xsputn(const char* s, std::streamsize n) override;
	int sync() override;

private:
	void put(const char* s, size_t n);
	void write_locked(const char* s, size_t n);
	void end_thread_locked(unsigned long thread);
	void release_locked();
	void hold_locked(unsigned long thread, const char* s, size_t n);
	void reset_locked();
	std::string take_held_locked();
	// Recursive: the file buffer's close, called under it, asks closing_text.
	mutable std::recursive_mutex lock_;
	std::filebuf* file_;
	unsigned long owner_ = 0;  // thread whose unfinished line ends the file; 0: the file ends at a line start
	std::unordered_map<unsigned long, std::string> held_;  // other threads' text while owner_'s line is open
	size_t held_bytes_ = 0;    // all of held_
	std::string closing_;      // held text the closing file is being given
	size_t closing_at_ = 0;
};

// open, is_open and close as std::ofstream's: a failed open (the file cannot
// be made, or the log is open already) sets failbit, a good one clears the
// state; close sets failbit when nothing was open.
class log_stream : public std::ofstream {
public:
	log_stream();
	void open(const std::string& path, std::ios::openmode mode = std::ios::out);
	void open(const char* path, std::ios::openmode mode = std::ios::out) { open(std::string(path ? path : ""), mode); }
	bool is_open() const { return lines_.file_is_open(); }
	void close();

private:
	log_streambuf lines_;
};

// Where a program's log files go. The program's own folder comes first; when
// a file cannot be made there (a read-only install, a folder in the way) it
// goes to the user's state folder, $XDG_STATE_HOME/ventora/ (by default
// ~/.local/state/ventora/), made when missing; never to standard output.
// The state folder, ending in '/', or empty when there is no home to put it in.
std::string UTL_state_log_folder();
// Opens name for writing in folder (empty: the working folder), else in the
// state folder; null when neither takes it. *used_folder tells which folder took it.
std::FILE* UTL_open_log_file(const std::string& folder, const std::string& name, const char* mode,
                             std::string* used_folder = nullptr);
// The folder the run's log went to, for the other report files (empty until
// start-up sets it: the working folder).
void UTL_set_log_folder(const std::string& folder);
const std::string& UTL_log_folder();
