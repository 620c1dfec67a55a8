// Size bounds on answers taken whole from the network, so a server cannot fill
// memory or disk.
#include "DIzivoz/OOPS_cpp/http_bounds.h"

#include "DIzivoz/OOPS_cpp/http.h"

namespace {
// One override per kind, in bytes; 0 means the kind's default bound applies.
long long overrides[answer_kind_count] = {};

long long default_bound(answer_kind kind)
{
	switch (kind) {
	case answer_server_list: return server_list_bound;
	case answer_manifest_zip: return manifest_zip_bound;
	case answer_manifest_text: return manifest_text_bound;
	case answer_installer: return installer_download_bound;
	case answer_installer_files: return installer_files_bound;
	// A kind outside the enum gets the server list's bound, the smallest of them.
	default: return server_list_bound;
	}
}
}  // namespace

long long answer_bound(answer_kind kind)
{
	// An override counts only when positive and its kind is in range.
	if (kind >= 0 && kind < answer_kind_count && overrides[kind] > 0) return overrides[kind];
	return default_bound(kind);
}

void bound_next_answer(int slot_index, answer_kind kind)
{
	// A busy slot keeps the bound it has: nothing is set, so the running transfer goes on
	// unchanged.
	if (slot_index >= 0 && slot_index < http_slot_count && http.slot[slot_index] == nullptr)
		http.limit_body(slot_index, answer_bound(kind));
}

void set_answer_bound(answer_kind kind, long long bytes)
{
	// Zero or a negative count stores 0, restoring the default.
	if (kind >= 0 && kind < answer_kind_count) overrides[kind] = bytes > 0 ? bytes : 0;
}
