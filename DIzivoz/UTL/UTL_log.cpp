// The log stream: whole lines from several threads written to one file.
#include "DIzivoz/UTL/UTL_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <set>

namespace {
std::atomic<unsigned long> next_thread_key{1};
// Set once the thread's own objects are gone: what it writes after that
// ends its line at once.
thread_local bool thread_gone = false;

// A key per thread, never used again for another one.
unsigned long thread_key()
{
	thread_local unsigned long key = next_thread_key++;
	return key;
}

// Every log, for the threads that end. Never destroyed: a thread may end
// during static destruction.
std::mutex& logs_lock()
{
	static std::mutex* m = new std::mutex;
	return *m;
}
std::set<log_streambuf*>& all_logs()
{
	static std::set<log_streambuf*>* logs = new std::set<log_streambuf*>;
	return *logs;
}

// Tells every log when the thread that made it ends.
struct thread_end_watch {
	~thread_end_watch()
	{
		const unsigned long key = thread_key();
		thread_gone = true;
		std::lock_guard<std::mutex> g(logs_lock());
		for (log_streambuf* log : all_logs()) log->thread_ends(key);
	}
};

// Past this much held for other threads the open line is ended where it
// stands, so one unfinished line cannot hold the rest without bound.
constexpr size_t max_held = 64 * 1024;

// The file buffer's conversion facet. After output a file buffer's close
// asks it for a closing sequence, whichever close was called: it hands over
// the text the log still holds. Written text passes through unchanged.
class held_text_at_close : public std::codecvt<char, char, std::mbstate_t> {
public:
	explicit held_text_at_close(log_streambuf* log) : log_(log) {}

protected:
	bool do_always_noconv() const noexcept override { return false; }
	result do_unshift(std::mbstate_t&, char* to, char* to_end, char*& to_next) const override
	{
		size_t n = 0;
		const bool more = log_->closing_text(to, (size_t)(to_end - to), &n);
		to_next = to + n;
		return more ? partial : ok;
	}

private:
	log_streambuf* log_;
};
}  // namespace

log_streambuf::log_streambuf(std::filebuf* file) : file_(file)
{
	file_->pubimbue(std::locale(file_->getloc(), new held_text_at_close(this)));
	std::lock_guard<std::mutex> g(logs_lock());
	all_logs().insert(this);
}

log_streambuf::~log_streambuf()
{
	{
		std::lock_guard<std::mutex> g(logs_lock());
		all_logs().erase(this);
	}
	close_file();
	file_->pubimbue(std::locale::classic());
}

bool log_streambuf::open_file(const std::string& path, std::ios::openmode mode)
{
	std::lock_guard<std::recursive_mutex> g(lock_);
	if (!file_->open(path, mode | std::ios::out)) return false;
	reset_locked();
	closing_.clear();
	closing_at_ = 0;
	return true;
}

bool log_streambuf::file_is_open() const
{
	std::lock_guard<std::recursive_mutex> g(lock_);
	return file_->is_open();
}

bool log_streambuf::close_file()
{
	std::lock_guard<std::recursive_mutex> g(lock_);
	const std::string text = take_held_locked();
	if (file_->is_open()) write_locked(text.data(), text.size());
	return file_->close() != nullptr;
}

bool log_streambuf::closing_text(char* to, size_t room, size_t* written)
{
	std::lock_guard<std::recursive_mutex> g(lock_);
	if (closing_at_ == 0 && closing_.empty()) closing_ = take_held_locked();
	const size_t n = std::min(room, closing_.size() - closing_at_);
	if (n) std::memcpy(to, closing_.data() + closing_at_, n);
	closing_at_ += n;
	*written = n;
	if (closing_at_ < closing_.size()) return true;
	closing_.clear();
	closing_at_ = 0;
	return false;
}

// The held text, each thread's on lines of its own after the open line is
// ended; the file then ends at a line start with nothing held.
std::string log_streambuf::take_held_locked()
{
	std::string text;
	if (!held_.empty()) {
		if (owner_) text = "\n";
		for (auto& h : held_) {
			text += h.second;
			if (text.back() != '\n') text += '\n';
		}
	}
	reset_locked();
	return text;
}

void log_streambuf::reset_locked()
{
	owner_ = 0;
	held_.clear();
	held_bytes_ = 0;
}

void log_streambuf::write_locked(const char* s, size_t n) { file_->sputn(s, (std::streamsize)n); }

void log_streambuf::end_thread_locked(unsigned long thread)
{
	auto h = held_.find(thread);
	if (h != held_.end() && h->second.back() != '\n') hold_locked(thread, "\n", 1);
	if (owner_ != thread) return;
	write_locked("\n", 1);
	owner_ = 0;
	release_locked();
}

void log_streambuf::thread_ends(unsigned long thread)
{
	std::lock_guard<std::recursive_mutex> g(lock_);
	if (file_->is_open()) end_thread_locked(thread);
}

// The file's line is finished: the held text goes out, a thread at a time,
// until one of them leaves a line unfinished.
void log_streambuf::release_locked()
{
	while (owner_ == 0 && !held_.empty()) {
		auto h = held_.begin();
		write_locked(h->second.data(), h->second.size());
		if (h->second.back() != '\n') owner_ = h->first;
		held_bytes_ -= h->second.size();
		held_.erase(h);
	}
}

void log_streambuf::hold_locked(unsigned long thread, const char* s, size_t n)
{
	held_[thread].append(s, n);
	held_bytes_ += n;
	while (owner_ && held_bytes_ > max_held) {
		write_locked("\n", 1);
		owner_ = 0;
		release_locked();
	}
}

void log_streambuf::put(const char* s, size_t n)
{
	if (n == 0) return;
	const unsigned long me = thread_key();
	if (!thread_gone) {
		thread_local thread_end_watch watch;
		(void)watch;
	}
	std::lock_guard<std::recursive_mutex> g(lock_);
	// A close that stopped part way is over: its file is gone.
	closing_.clear();
	closing_at_ = 0;
	// Text written while the log is closed is dropped at once, and with it
	// whatever was held: no part of it turns up once the log is opened.
	if (!file_->is_open()) {
		reset_locked();
		return;
	}
	if (owner_ && owner_ != me) {
		hold_locked(me, s, n);
	} else {
		write_locked(s, n);
		owner_ = s[n - 1] == '\n' ? 0 : me;
		release_locked();
	}
	if (thread_gone) end_thread_locked(me);
}

log_streambuf::int_type log_streambuf::overflow(int_type ch)
{
	if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
	const char c = traits_type::to_char_type(ch);
	put(&c, 1);
	return ch;
}

std::streamsize log_streambuf::xsputn(const char* s, std::streamsize n)
{
	if (n > 0) put(s, (size_t)n);
	return n;
}

int log_streambuf::sync()
{
	std::lock_guard<std::recursive_mutex> g(lock_);
	if (file_->is_open()) file_->pubsync();
	return 0;
}

log_stream::log_stream() : lines_(std::ofstream::rdbuf())
{
	// Writes go through the forwarding buffer; the file itself stays the
	// stream's own file buffer, which std::ofstream's open, is_open and
	// close reach directly.
	std::basic_ios<char>::rdbuf(&lines_);
}

void log_stream::open(const std::string& path, std::ios::openmode mode)
{
	if (lines_.open_file(path, mode)) clear();
	else setstate(std::ios::failbit);
}

void log_stream::close()
{
	if (!lines_.close_file()) setstate(std::ios::failbit);
}

namespace {
std::string run_log_folder;

bool make_folders(const std::string& path)
{
	for (size_t at = 1; at <= path.size(); ++at) {
		if (at != path.size() && path[at] != '/') continue;
		const std::string part = path.substr(0, at);
		if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
	}
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::string UTL_state_log_folder()
{
	std::string base;
	const char* state = std::getenv("XDG_STATE_HOME");
	// A relative XDG path is invalid and ignored, as the base directory rules say.
	if (state && state[0] == '/') {
		base = state;
	} else {
		const char* home = std::getenv("HOME");
		if (!home || home[0] != '/') return "";
		base = std::string(home) + "/.local/state";
	}
	while (base.size() > 1 && base.back() == '/') base.pop_back();
	return base + "/ventora/";
}

std::FILE* UTL_open_log_file(const std::string& folder, const std::string& name, const char* mode,
                             std::string* used_folder)
{
	if (std::FILE* f = std::fopen((folder + name).c_str(), mode)) {
		if (used_folder) *used_folder = folder;
		return f;
	}
	const std::string state = UTL_state_log_folder();
	if (state.empty() || state == folder || !make_folders(state.substr(0, state.size() - 1))) return nullptr;
	std::FILE* f = std::fopen((state + name).c_str(), mode);
	if (f && used_folder) *used_folder = state;
	return f;
}

void UTL_set_log_folder(const std::string& folder) { run_log_folder = folder; }
const std::string& UTL_log_folder() { return run_log_folder; }
