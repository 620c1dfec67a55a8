// Installation engine: the per-file update decision (what to fetch, keep
// or delete) and the disk-space totals it leads to.
#include "Installer-f/utils.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "DIzivoz/GenH/hl_globals.h"

// ---------------------------------------------------------------------------
// Update decision

static std::string dest_path_of(const file_version_struct& v)
{
	std::string rel = v.path;
	trim_dest_folder(rel);
	return dest_dir_path + rel;
}

namespace {

// The part of a manifest path below the release's top folder: what decides
// the destination.
std::string_view dest_rel_of(const file_version_struct& v)
{
	const size_t slash = v.path.find('/');
	std::string_view p(v.path);
	return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Files by destination, without a copy of every path: a manifest may hold
// a million files, and a map of their paths costs more than the manifest.
class dest_index {
public:
	// Over the files include accepts (every file without one).
	explicit dest_index(const std::function<bool(int)>& include = nullptr)
	{
		if (!include) keys_.reserve(sim_info.size());
		for (int f = 0; f < (int)sim_info.size(); ++f)
			if (!include || include(f)) keys_.emplace_back(key_of(f), f);
		std::sort(keys_.begin(), keys_.end());
	}
	// Calls fn(o) for every indexed file o whose destination is f's (f too when indexed).
	void each_same(int f, const std::function<void(int)>& fn) const
	{
		const std::string_view rel = dest_rel_of(sim_info[f].back());
		const uint64_t k = key_of(f);
		auto it = std::lower_bound(keys_.begin(), keys_.end(), std::make_pair(k, -1));
		for (; it != keys_.end() && it->first == k; ++it)
			if (it->second == f || dest_rel_of(sim_info[it->second].back()) == rel) fn(it->second);
	}

private:
	static uint64_t key_of(int f) { return std::hash<std::string_view>()(dest_rel_of(sim_info[f].back())); }
	std::vector<std::pair<uint64_t, int>> keys_;
};

}  // namespace

static bool tile_selected(const file_version_struct& v)
{
	return stg.scenery_selected[v.lon_index][v.lat_index] != 0;
}

int choose_files()
{
	const int n = (int)sim_info.size();

	// Entries that share one destination (a file moved between platform
	// folders keeps its place on disk but gets a new history).
	const dest_index by_dest;
	auto effectively_gone = [](const file_version_struct& v) {
		return v.sig_want == "GONE" || (v.is_global && !tile_selected(v));
	};
	// Another wanted entry installs or keeps this destination.
	auto claimed_by_other = [&](int f) {
		bool claimed = false;
		by_dest.each_same(f, [&](int o) {
			if (o != f && want_this_f(o, (int)sim_info[o].size() - 1) && !effectively_gone(sim_info[o].back()))
				claimed = true;
		});
		return claimed;
	};
	auto is_known_release = [&](int f, const std::string& sig) {
		bool known = false;
		by_dest.each_same(f, [&](int o) {
			for (const file_version_struct& old : sim_info[o])
				if (old.sig_want == sig) known = true;
		});
		return known;
	};

	std::set<std::string> replace_all, keep_all;

	// A cancel leaves the files not yet visited undecided, never with the
	// flags of an earlier decision.
	for (file_history_struct& h : sim_info) {
		h.back().install = 0;
		h.back().remove = 0;
	}

	for (int f = 0; f < n; ++f) {
		file_version_struct& v = sim_info[f].back();
		int take = want_this_f(f, (int)sim_info[f].size() - 1);
		if (!take) continue;

		bool gone = v.sig_want == "GONE";
		bool present = v.sig_have != "NONE";
		bool same = present && v.sig_have == v.sig_want;
		if (v.is_global && !tile_selected(v)) {
			gone = true;
			same = false;
		}

		if (!present) {
			if (gone) take = 0;
		} else if (same) {
			take = 0;
		} else if (gone && claimed_by_other(f)) {
			take = 0;  // the file lives on under the other entry
		} else if (is_known_release(f, v.sig_have)) {
			// untouched older release: replace or delete silently
		} else {
			const std::string dpath = dest_path_of(v);
			std::string folder = dpath.substr(0, dpath.rfind('/') + 1);
			if (replace_all.count(folder)) {
				take = 1;
			} else if (keep_all.count(folder)) {
				take = 0;
			} else {
				xer << "File: " << dpath << "  sig_want=" << v.sig_want << "  sig_have=" << v.sig_have << "\n";
				switch (select_alert(dpath, gone ? 1 : 0)) {
				case 1: take = 1; break;
				case 2: take = 0; break;
				case 4: replace_all.insert(folder); take = 1; break;
				case 5: keep_all.insert(folder); take = 0; break;
				default: return 0;
				}
			}
		}
		v.install = take && !gone;
		v.remove = take && gone;
	}

	double sum = 0;
	for (file_history_struct& h : sim_info)
		if (h.back().install) sum += h.back().install_kb;
	if (sum > 0) {
		double run = 0;
		for (file_history_struct& h : sim_info) {
			file_version_struct& v = h.back();
			v.progress_start = (float)(run / sum);
			if (v.install) run += v.install_kb;
		}
	} else {
		for (file_history_struct& h : sim_info) h.back().progress_start = 0.5f;
	}
	return 1;
}

void recalc_disk_sizes()
{
	stg.total_download_kb = 0;
	stg.total_install_kb = 0;
	stg.count_install = 0;
	stg.count_delete = 0;
	for (int f = 0; f < (int)sim_info.size(); ++f) {
		const file_version_struct& v = sim_info[f].back();
		int wanted = want_this_f(f, (int)sim_info[f].size() - 1);
		if (v.sig_want != "GONE" && v.have_is_want == 0 && wanted && (!v.is_global || tile_selected(v))) {
			stg.total_download_kb += v.download_kb;
			stg.total_install_kb += v.install_kb;
			stg.count_install += 1;
		}
		if (v.is_global && !tile_selected(v) && v.have_is_want == 1 && wanted) stg.count_delete += 1;
	}
	// Files the release dropped that the copy still holds are work too: a
	// release that only drops files must not look like nothing to do. A file
	// that lives on under another wanted entry is not deleted.
	auto kept = [](int f) {
		const file_version_struct& v = sim_info[f].back();
		return want_this_f(f, (int)sim_info[f].size() - 1) && v.sig_want != "GONE" &&
		       (!v.is_global || tile_selected(v));
	};
	std::vector<int> dropped;
	for (int f = 0; f < (int)sim_info.size(); ++f) {
		const file_version_struct& v = sim_info[f].back();
		if (want_this_f(f, (int)sim_info[f].size() - 1) && v.sig_want == "GONE" && v.sig_have != "NONE")
			dropped.push_back(f);
	}
	if (dropped.empty()) return;
	const dest_index kept_dests(kept);
	for (int f : dropped) {
		bool lives_on = false;
		kept_dests.each_same(f, [&](int) { lives_on = true; });
		if (!lives_on) stg.count_delete += 1;
	}
}
