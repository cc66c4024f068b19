// The outputs of the file layer, over the platform's steps of a temporary
// (files_temporary.h): one at a time, or waiting in a durable batch.
#include "files.h"
#include "files_temporary.h"

#include <atomic>
#include <cstring>
#include <system_error>
#include <utility>

namespace {

constexpr std::string_view mark = ".hnddc-";
constexpr std::size_t part = 6;  // the host's characters, then the temporary's own
constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A 64-bit mixing step: every bit of x moves every bit of the result.
std::uint64_t mixed(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
  x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
  return x ^ (x >> 31);
}

void fill_part(char* six, std::uint64_t x) {
  for (std::size_t i = 0; i < part; ++i, x /= 62) six[i] = digits[x % 62];
}

bool is_part(std::string_view six) {
  for (const char c : six)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// This host's six characters: its name, hashed.
const std::string& host_part() {
  static const std::string part_of_host = [] {
    std::uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
    for (const char c : host_name()) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    std::string six(part, ' ');
    fill_part(six.data(), mixed(hash));
    return six;
  }();
  return part_of_host;
}

const place_result all_placed{.status = {}, .placed = 0, .failed = {}};

// Places one group: every output flushed before the first is renamed. The
// write-back of each was started when it was written, so the first flush
// waits for the device and commits what the others need with it, and theirs
// find it done; a rename between two flushes would leave the next one a
// commit of its own.
place_result place_group(std::vector<pending_output>& group) {
  place_result result = all_placed;
  std::size_t flushed = 0;
  for (; flushed < group.size(); ++flushed) {
    if (const file_status status = flush_temporary(group[flushed]); !succeeded(status)) {
      result.status = status;
      result.failed = group[flushed].name;
      break;
    }
  }
  for (std::size_t i = 0; i < group.size(); ++i) {
    pending_output& p = group[i];
    if (i < flushed && result.placed == i) {
      const file_status status = put_in_place(p, true);
      if (succeeded(status)) {
        ++result.placed;
        continue;
      }
      result.status = status;
      result.failed = p.name;
    }
    remove_temporary(p);
  }
  group.clear();
  return result;
}

void discard_group(std::vector<pending_output>& group) {
  for (pending_output& p : group) remove_temporary(p);
  group.clear();
}

// Waits for the group being placed, if there is one, and tells how it went;
// after a failure the outputs written since are discarded.
place_result finish_placing(durable_batch& batch) {
  if (batch.placer.joinable()) batch.placer.join();
  if (!batch.placed) return all_placed;
  place_result result = std::move(*batch.placed);
  batch.placed.reset();
  if (!succeeded(result.status)) discard_group(batch.pending);
  return result;
}

// Hands the full group to a second thread, so that waiting for the device
// overlaps the decoding; where the system gives no thread (a task limit, an
// address-space limit), the group is placed here and now.
void start_placing(durable_batch& batch) {
  batch.placing = std::move(batch.pending);
  batch.pending.clear();
  try {
    batch.placer = std::thread([&batch] { batch.placed = place_group(batch.placing); });
  } catch (const std::system_error&) {
    batch.placed = place_group(batch.placing);
  }
}

}  // namespace

file_status write_unplaced(pending_output& p, const std::string& name, const void* data, std::size_t count,
                           bool durable) {
  p = {.temporary = nullptr, .name = name, .handle = -1, .vanishes = false};
  return write_temporary(p, data, count, durable);
}

file_status place_output(pending_output& p, bool durable) {
  file_status status = durable ? flush_temporary(p) : file_status{};
  if (succeeded(status)) status = put_in_place(p, durable);
  if (!succeeded(status)) remove_temporary(p);
  return status;
}

void discard_output(pending_output& p) { remove_temporary(p); }

file_status write_output(const std::string& name, const void* data, std::size_t count, bool durable) {
  pending_output p;
  const file_status written = write_unplaced(p, name, data, count, false);
  return succeeded(written) ? place_output(p, durable) : written;
}

place_result place_pending(durable_batch& batch) {
  place_result result = finish_placing(batch);
  if (!succeeded(result.status)) return result;
  place_result rest = place_group(batch.pending);
  rest.placed += result.placed;
  return rest;
}

place_result add_pending(durable_batch& batch, pending_output&& p) {
  place_result result = all_placed;
  if (batch.pending.size() >= durable_group) {
    result = finish_placing(batch);
    if (!succeeded(result.status)) {
      // The group before it failed: this one goes with the rest written since.
      remove_temporary(p);
      return result;
    }
    start_placing(batch);
  }
  batch.pending.push_back(std::move(p));
  return result;
}

place_result pending_failed(durable_batch& batch, const file_status& written, const std::string& name) {
  place_result result = finish_placing(batch);
  if (succeeded(result.status)) {
    result.status = written;
    result.failed = name;
  }
  return result;
}

void fill_temporary_name(char* name, std::uint64_t process) {
  static std::atomic<std::uint64_t> count{0};
  std::memcpy(name, mark.data(), mark.size());
  std::memcpy(name + mark.size(), host_part().data(), part);
  name[mark.size() + part] = '-';
  fill_part(name + mark.size() + part + 1, mixed(process + 0x9e3779b97f4a7c15 * ++count));
}

bool is_temporary_name(std::string_view name) {
  return name.size() == temporary_name_length && name.starts_with(mark) &&
         is_part(name.substr(mark.size(), part)) && name[mark.size() + part] == '-' &&
         is_part(name.substr(mark.size() + part + 1));
}

bool is_this_hosts(std::string_view name) {
  return is_temporary_name(name) && name.substr(mark.size(), part) == host_part();
}

std::size_t remove_leftovers(const std::string& folder) {
  const folder_listing listing = list_folder(folder);
  const bool every_host = locks_seen_by_all(folder);
  std::size_t removed = 0;
  for (const std::string& name : listing.names)
    if ((every_host ? is_temporary_name(name) : is_this_hosts(name)) && remove_if_abandoned(folder + name))
      ++removed;
  return removed;
}
