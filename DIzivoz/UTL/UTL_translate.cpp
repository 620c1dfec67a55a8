// Translation of user-visible text and numbered placeholder substitution.
#include "DIzivoz/UTL/UTL_translate.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/OOPS_cpp/xmap.h"
#include "DIzivoz/UTL/UTL_cmdline.h"

// Picks the user's language, loads that language's translation file into a dictionary keyed by the
// English text, and looks strings up in it; numbered placeholders such as %1:name% are filled in
// separately. kLangInfo rows are indexed by language number and end with an all-null row, and
// valid_lang guards every lookup into them. UTL_translate_load resets the shared state and, on
// success, sets has_translation, which UTL_translate_string and UTL_translate_plural need before
// they return anything but their input. add_entry and UTL_string_check use the same placeholder
// scanner, so each translation is checked against the numbers in its key.
const lang_info_struct kLangInfo[] = {
	{"|English", "English/", nullptr, "en", 9, 1},
	{"|Francais", "French/", "RESOURCE:French.txt", "fr", 12, 0},
	{"|Deutsch", "German/", "RESOURCE:German.txt", "de", 7, 1},
	{nullptr, nullptr, nullptr, nullptr, 0, 0},
};

namespace {

// Number of kLangInfo rows before the all-null one; valid_lang accepts 0 to 2.
const int k_lang_count = 3;

// Translation state, built on first use so that no unit's static
// initialisation can find it unbuilt.
struct translation_state {
	// English key to translated text, both unescaped; the first entry for a key wins.
	std::unordered_map<std::string, std::string> dictionary;
	// Strings already reported as missing, so each is logged only once.
	std::set<std::string> logged;
	// Set only after a file loaded and passed its header check; while 0, lookups return their
	// input.
	int has_translation = 0;
	int log_missing = 0;
	// 1: zero takes the plural form; 0: zero takes the singular. Stays 1 until a language sets it.
	int plural_zero = 1;
};

translation_state& tr_state()
{
	// Never deleted, so the state stays usable while static objects are destroyed.
	static translation_state* st = new translation_state;
	return *st;
}

bool valid_lang(int lang) { return lang >= 0 && lang < k_lang_count; }

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
// A NUL byte also ends a line.
inline bool is_eoln(char c) { return c == '\r' || c == '\n' || c == 0; }

// The number right after a '%': leading white space and a sign allowed,
// digits up to the first other character, as atoi reads it (saturated
// instead of overflowing).
long long read_number(const std::string& s, size_t pos)
{
	while (pos < s.size() && (s[pos] == ' ' || (s[pos] >= '\t' && s[pos] <= '\r'))) ++pos;
	bool neg = false;
	if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) neg = s[pos++] == '-';
	long long v = 0;
	while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
		// Digits stop accumulating once v passes INT_MAX but are still consumed; e.g.
		// "%99999999999:x%" reads INT_MAX, which matches no argument.
		if (v < INT_MAX) v = v * 10 + (s[pos] - '0');
		++pos;
	}
	if (v > INT_MAX) v = INT_MAX;
	return neg ? -v : v;
}

// Finds the placeholder whose '%' is at or after `from`: sets pct and
// close and returns the number read after the '%'. Returns false when no
// further '%' exists; a '%' without a later ':' and '%' gives close npos.
bool next_placeholder(const std::string& s, size_t from, size_t& pct, size_t& close, long long& n)
{
	pct = s.find('%', from);
	if (pct == std::string::npos) return false;
	close = std::string::npos;
	size_t colon = s.find(':', pct);
	if (colon == std::string::npos) return true;
	close = s.find('%', colon);
	if (close == std::string::npos) return true;
	// n is left unchanged when close is npos, so callers must skip that case before reading n. The
	// number starts right after '%': "%2:who%" gives 2 and "%x:y%" gives 0.
	n = read_number(s, pct + 1);
	return true;
}

// Checks only that each lead byte announces zero to three continuation bytes and that exactly
// those follow; "\xC3\xA9" passes, a lone 0x80 or a trailing 0xC3 fails.
bool utf8_structure_ok(const std::string& s)
{
	size_t i = 0, n = s.size();
	while (i < n) {
		unsigned char c = (unsigned char)s[i];
		int follow;
		if (c < 0x80) follow = 0;
		else if ((c & 0xE0) == 0xC0) follow = 1;
		else if ((c & 0xF0) == 0xE0) follow = 2;
		else if ((c & 0xF8) == 0xF0) follow = 3;
		else return false;
		++i;
		for (int k = 0; k < follow; ++k, ++i)
			if (i >= n || ((unsigned char)s[i] & 0xC0) != 0x80) return false;
	}
	return true;
}

void add_entry(const std::string& entry)
{
	translation_state& st = tr_state();
	// A line is KEY====TEXT; only the first ==== splits, so TEXT may itself contain ====.
	size_t split = entry.find("====");
	if (split == std::string::npos) {
		xer << "ERROR: language file line " << entry << " missing ==== splitter.\n";
		return;
	}
	std::string key = entry.substr(0, split);
	std::string text = entry.substr(split + 4);
	// An empty key is accepted; only the translation must be non-empty.
	if (text.empty()) {
		xer << "ERROR: language file line " << entry << " missing right side translation.\n";
		return;
	}
	// Unescaped before checks and storage, so keys hold real CR and LF, as the text given to
	// UTL_translate_string does, rather than backslash-r and backslash-n.
	STR_unescape(key);
	STR_unescape(text);

	std::vector<int> key_nums, text_nums;
	UTL_string_check(key, key_nums);
	UTL_string_check(text, text_nums);
	// Sorting compares the numbers as multisets: a translation may reorder "%1:a% %2:b%", but
	// dropping or repeating a number is reported.
	std::sort(key_nums.begin(), key_nums.end());
	std::sort(text_nums.begin(), text_nums.end());
	// This check and the UTF-8 check only report; the entry is still stored.
	if (key_nums != text_nums)
		xer << "ERROR: language line '" << entry << "' has incorrect translated parameters.\n";
	if (!utf8_structure_ok(entry))
		xer << "ERROR: language line '" << entry << "' contains invalid UTF8 characters.\n";

	// A duplicate key keeps the first translation and drops this one.
	auto found = st.dictionary.find(key);
	if (found != st.dictionary.end()) {
		xer << "ERROR: language line " << entry << " is a second translation of " << found->first
		    << "====" << found->second << "\n";
		return;
	}
	st.dictionary.emplace(std::move(key), std::move(text));
}

}  // namespace

// Language numbers 0 to 2 are the kLangInfo rows.
void UTL_lang_get_languages(std::vector<int>& out) { out = {0, 1, 2}; }

std::string UTL_lang_get_folder(int lang)
{
	return valid_lang(lang) ? kLangInfo[lang].folder : std::string();
}

std::string UTL_lang_get_button(int lang)
{
	return valid_lang(lang) ? kLangInfo[lang].button : std::string();
}

std::vector<std::string> UTL_lang_system_preferences()
{
	std::vector<std::string> raw;
	// LANGUAGE is a colon-separated list in priority order; empty pieces from "::" or a trailing
	// colon are dropped below.
	if (const char* list = std::getenv("LANGUAGE")) {
		std::string s(list);
		size_t start = 0;
		while (start <= s.size()) {
			size_t colon = s.find(':', start);
			if (colon == std::string::npos) colon = s.size();
			raw.push_back(s.substr(start, colon - start));
			start = colon + 1;
		}
	}
	// These single values come after the LANGUAGE list, so LANGUAGE takes priority.
	for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
		if (const char* v = std::getenv(var)) raw.push_back(v);

	// Linux writes "fr_FR.UTF-8" where a bare "fr" is wanted.
	std::vector<std::string> out;
	for (const std::string& r : raw) {
		if (r.empty() || r == "C" || r == "POSIX") continue;
		// Keeps what precedes the first of _ . @ -; a value starting with one of them gives an
		// empty code, which is dropped.
		std::string code = r.substr(0, r.find_first_of("_.@-"));
		if (!code.empty()) out.push_back(code);
	}
	return out;
}

int UTL_lang_match_preferences(const std::vector<std::string>& prefs)
{
	// The user's order decides: {"de", "fr"} gives 2 although French comes first in the table.
	// Returns -1 for an empty list or only unknown codes.
	for (const std::string& p : prefs)
		for (int lang = 0; lang < k_lang_count; ++lang)
			if (p == kLangInfo[lang].code) return lang;
	return -1;
}

int UTL_get_default_language()
{
	std::vector<int> langs;
	UTL_lang_get_languages(langs);
	if (langs.empty()) return -1;
	// With a single language the command line and environment are not read.
	if (langs.size() == 1) return langs[0];

	// An unknown --lang code is not an error: it falls through to the environment, which can still
	// yield -1.
	if (cmdline.has_option("--lang")) {
		std::string want = cmdline.get_option("--lang");
		for (int lang : langs)
			if (want == kLangInfo[lang].code) return lang;
	}
	return UTL_lang_match_preferences(UTL_lang_system_preferences());
}

void UTL_translate_clear()
{
	translation_state& st = tr_state();
	st.dictionary.clear();
	st.logged.clear();
	st.has_translation = 0;
	st.log_missing = 0;
	st.plural_zero = 1;
}

void UTL_translate_load(int lang, const std::string& /*path*/)
{
	translation_state& st = tr_state();
	// Every load starts from an empty dictionary and has_translation 0, so any early return below
	// leaves lookups returning English text.
	st.dictionary.clear();
	st.logged.clear();
	st.has_translation = 0;
	st.log_missing = 0;
	if (!valid_lang(lang) || !kLangInfo[lang].file) {
		// English has no file: nothing to load.
		if (valid_lang(lang)) st.plural_zero = kLangInfo[lang].zero_is_plural;
		return;
	}
	// The plural rule is set before the file opens, so it holds even when the file is missing or
	// rejected.
	st.plural_zero = kLangInfo[lang].zero_is_plural;
	const std::string file = kLangInfo[lang].file;

	xmap_class map(file);
	if (!map.begin) {
		xer << "Could not find translation file: " << file << "; using English.\n";
		return;
	}
	static const int versions[] = {900, 0};
	// Only version 900 is accepted; parsing then starts at map.cursor rather than map.begin.
	if (map.check_file(file_type_text, versions, "TRANSLATION", nullptr) != 900) {
		xer << "Translation path " << file << " is not version 900 or has a bad header.\n";
		return;
	}

	const char* p = map.cursor;
	const char* end = map.end;
	while (p < end) {
		while (p < end && is_blank(*p)) ++p;
		const char* word = p;
		// The length test keeps word[6] and at least one text byte inside the map before six bytes
		// are compared; a line must start, after blanks, with STRING and a blank.
		bool entry = (size_t)(end - word) > 7 && std::string(word, 6) == "STRING" && is_blank(word[6]);
		if (entry) {
			const char* text = word + 7;
			const char* stop = text;
			while (stop < end && !is_eoln(*stop)) ++stop;
			add_entry(std::string(text, stop));
			// p stops on the line end; the skip below passes line ends and the next line's leading
			// blanks.
			p = stop;
		} else {
			while (p < end && !is_eoln(*p)) ++p;
		}
		while (p < end && (is_blank(*p) || is_eoln(*p))) ++p;
	}

	st.has_translation = 1;
	// Missing-string logging is decided per load and only when a translation is in use.
	st.log_missing = cmdline.has_option("--missing_strings") ? 1 : 0;
}

std::string UTL_translate_string(const std::string& text)
{
	translation_state& st = tr_state();
	if (!st.has_translation) return text;
	auto found = st.dictionary.find(text);
	if (found != st.dictionary.end()) return found->second;
	// insert(...).second is true only the first time, so each missing string is logged once per
	// load.
	if (st.log_missing && st.logged.insert(text).second) {
		std::string copy = text;
		// Escaping CR and LF makes the logged line a STRING entry in the form UTL_translate_load
		// reads, with the English text on both sides.
		STR_replace_all(copy, "\r", "\\r");
		STR_replace_all(copy, "\n", "\\n");
		xer << "STRING " << copy << "====" << copy << "\n";
	}
	return text;
}

std::string UTL_translate_plural(int n, const std::string& singular, const std::string& plural)
{
	// With plural_zero 1, n = 0 and n = 2 choose plural and n = 1 singular; with 0, zero and
	// negatives choose singular and only n > 1 plural. The chosen English form is then translated.
	bool use_plural = tr_state().plural_zero ? (n != 1) : (n > 1);
	return UTL_translate_string(use_plural ? plural : singular);
}

// Replaces %N:label% with *args[N-1] for N from 1 to count; a null argument or out-of-range N
// leaves the placeholder. E.g. "Hi %1:name%!" with "Bob" gives "Hi Bob!".
std::string UTL_string_sub_x(const std::string& fmt, int count, const std::string** args)
{
	std::string out = fmt;
	size_t pos = 0, pct, close;
	long long n = 0;
	while (next_placeholder(out, pos, pct, close, n)) {
		pos = pct + 1;
		if (close == std::string::npos) continue;
		if (n >= 1 && n <= count && args[n - 1]) {
			const std::string& arg = *args[n - 1];
			// The replaced span runs from '%' through the closing '%', label included.
			out.replace(pct, close - pct + 1, arg);
			// Carry on after the argument: placeholders inside it stay as they are.
			pos = pct + arg.size();
		}
	}
	return out;
}

std::string UTL_string_sub(const std::string& fmt, const std::string& a1)
{
	const std::string* a[] = {&a1};
	return UTL_string_sub_x(fmt, 1, a);
}
std::string UTL_string_sub(const std::string& fmt, const std::string& a1, const std::string& a2)
{
	const std::string* a[] = {&a1, &a2};
	return UTL_string_sub_x(fmt, 2, a);
}
std::string UTL_string_sub(const std::string& fmt, const std::string& a1, const std::string& a2,
                           const std::string& a3)
{
	const std::string* a[] = {&a1, &a2, &a3};
	return UTL_string_sub_x(fmt, 3, a);
}
std::string UTL_string_sub(const std::string& fmt, const std::string& a1, const std::string& a2,
                           const std::string& a3, const std::string& a4)
{
	const std::string* a[] = {&a1, &a2, &a3, &a4};
	return UTL_string_sub_x(fmt, 4, a);
}
std::string UTL_string_sub(const std::string& fmt, const std::string& a1, const std::string& a2,
                           const std::string& a3, const std::string& a4, const std::string& a5)
{
	const std::string* a[] = {&a1, &a2, &a3, &a4, &a5};
	return UTL_string_sub_x(fmt, 5, a);
}
std::string UTL_string_sub(const std::string& fmt, const std::string& a1, const std::string& a2,
                           const std::string& a3, const std::string& a4, const std::string& a5,
                           const std::string& a6)
{
	const std::string* a[] = {&a1, &a2, &a3, &a4, &a5, &a6};
	return UTL_string_sub_x(fmt, 6, a);
}

// Appends, without clearing numbers, each N above 0 of every closed placeholder; "%2:a% %1:b%
// %0:c%" adds 2 then 1.
void UTL_string_check(const std::string& text, std::vector<int>& numbers)
{
	size_t pos = 0, pct, close;
	long long n = 0;
	while (next_placeholder(text, pos, pct, close, n)) {
		pos = pct + 1;
		if (close == std::string::npos) continue;
		if (n > 0) {
			numbers.push_back((int)n);
			// After a counted placeholder scanning resumes past its closing '%'; otherwise one
			// character after the '%'.
			pos = close + 1;
		}
	}
}

void STR_replace_all(std::string& s, const std::string& find, const std::string& replace)
{
	// An empty pattern, or a replacement holding the pattern, would be found
	// again at the same place forever: those carry on after the replacement.
	if (find.empty()) return;
	// When the replacement lacks the pattern the search restarts at the replacement, so a match
	// formed with the following text is also replaced: "aabb" with "ab" to "a" becomes "aab", then
	// "aa".
	bool rescan = replace.find(find) == std::string::npos;
	size_t pos = 0;
	while ((pos = s.find(find, pos)) != std::string::npos) {
		s.replace(pos, find.size(), replace);
		if (!rescan) pos += replace.size();
	}
}

void STR_unescape(std::string& s)
{
	STR_replace_all(s, "\\r", "\r");
	STR_replace_all(s, "\\n", "\n");
}
