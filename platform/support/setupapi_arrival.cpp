// The driver store's package for a device that appears with no driver.
#include <array>
#include <cstdio>
#include <optional>

#include "platform/support/setupapi_internal.h"
#include "platform/support/stored_driver.h"
#include "platform/win/devices/device_nodes.h"
#include "platform/win/machine/errors.h"

namespace plat::setup {

namespace {

namespace nodes = plat::device_nodes;
using detail::Model;
using detail::StoreEntry;

// What ranks a package's driver among others for the same node: the lower
// the id's place in the node's list the better, then the later DriverVer.
struct Rank {
  std::size_t id_place = 0;
  std::uint32_t date = 0;  // yyyymmdd
  std::array<std::uint32_t, 4> version{};

  bool better_than(const Rank& other) const {
    if (id_place != other.id_place) return id_place < other.id_place;
    if (date != other.date) return date > other.date;
    return version > other.version;
  }
};

struct Candidate {
  StoreEntry entry;
  inf::File inf;
  Model model;
  std::string id;
  Rank rank;
};

// "DriverVer = mm/dd/yyyy,a.b.c.d"; zeros where it is missing or unreadable.
void read_driver_version(const inf::File& inf, Rank* rank) {
  const std::vector<const inf::Line*> lines = inf::lines_with_key(inf, "Version", "DriverVer");
  if (lines.empty() || lines.front()->fields.empty()) return;
  const std::vector<std::string>& fields = lines.front()->fields;
  unsigned month = 0, day = 0, year = 0;
  if (std::sscanf(fields[0].c_str(), "%u/%u/%u", &month, &day, &year) == 3 && month <= 12 && day <= 31)
    rank->date = year * 10000 + month * 100 + day;
  if (fields.size() > 1)
    std::sscanf(fields[1].c_str(), "%u.%u.%u.%u", &rank->version[0], &rank->version[1], &rank->version[2],
                &rank->version[3]);
}

// The node's ids, most specific first.
std::vector<std::string> ids_of(std::string_view instance_id) {
  std::vector<std::string> ids = nodes::node_strings(instance_id, nodes::kHardwareIdValue);
  for (std::string& id : nodes::node_strings(instance_id, nodes::kCompatibleIdsValue)) ids.push_back(std::move(id));
  return ids;
}

// The package's best model for the node, when it has one.
void consider(const StoreEntry& entry, const std::vector<std::string>& ids, std::optional<Candidate>* best) {
  inf::File inf;
  if (!inf::load(detail::published_inf(entry), &inf).ok()) return;
  Rank rank;
  read_driver_version(inf, &rank);
  for (const Model& model : detail::models_of(inf)) {
    for (const std::string& id : model.hardware_ids) {
      for (std::size_t place = 0; place < ids.size(); ++place) {
        if (!detail::same(ids[place], id)) continue;
        rank.id_place = place;
        if (!*best || rank.better_than((*best)->rank)) *best = Candidate{entry, inf, model, id, rank};
      }
    }
  }
}

}  // namespace

std::uint32_t install_stored_driver(std::string_view instance_id, std::string* package) {
  const std::vector<std::string> ids = ids_of(instance_id);
  std::optional<Candidate> best;
  // Files are taken only from the store's own repository: a package the
  // older road published names its installer's folder as the source, which
  // an account other than the administrators may be able to change.
  for (const StoreEntry& entry : detail::store_entries())
    if (detail::in_repository(entry)) consider(entry, ids, &best);
  if (!best) return kErrorNoSuchDevinst;
  detail::Undo undo;
  const std::uint32_t error = detail::install_model(best->inf, best->entry, best->model, best->id, instance_id, &undo);
  if (error != kErrorSuccess) {
    detail::roll_back(undo);
    return error;
  }
  detail::keep_installation(undo);
  *package = best->entry.published;
  return kErrorSuccess;
}

}  // namespace plat::setup
