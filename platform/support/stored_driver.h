// A device that appears with no driver installed for it gets the driver the
// machine's driver store holds for it, as the system's Plug and Play installs
// one for new hardware: a package installed while no such device was present
// (no board fitted, or no kernel host running) drives the board once it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat::setup {

// Installs on the node the best driver of the store's repository: the
// package with a model for the node's most specific id (its hardware ids in
// their order, then its compatible ids), the newest by its DriverVer where
// two match alike. Its service, its files and the node's binding are written
// as the driver-package installer writes them, and all of it is put back on
// a failure. kErrorSuccess with *package the published INF's name;
// kErrorNoSuchDevinst when the store holds no driver for the node; else
// why the installation failed.
std::uint32_t install_stored_driver(std::string_view instance_id, std::string* package);

}  // namespace plat::setup
