// The networks of the test databases, for tests that compare two ways of answering every
// address a database holds: every .mmdb file of the shared test data and of the GeoIP tests'
// own writer, and the first and last address of each network of a file's search tree.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvelin::geo_test {

// Every database of the shared test data and of the GeoIP tests' own writer, sorted by path.
std::vector<std::string> test_databases();

// The first and last address of every network of the file's search tree, walked with
// libmaxminddb's own node reader (aliases followed as they stand), plus the IPv4-mapped and
// IPv4-compatible forms of the IPv4 ones, and a few addresses every tree is asked for. At most
// `limit` networks.
std::vector<std::string> network_addresses(const std::string& path, std::size_t limit);

}  // namespace tarvelin::geo_test
