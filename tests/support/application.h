// The application files the generator writes, built from the answers, for the tests that
// compare a saved file byte for byte.
#pragma once

#include <string>
#include <vector>

namespace qlm::test {

// The file of a courier application: general holds the nine general answers in the order they
// are asked (handle, real name, age, the abbreviation, modem, voice number, residence,
// affiliations, board; the abbreviation names the file and is not in it), courier the three
// courier answers. Lines end in CR LF, as the generator writes them.
std::string courier_application(const std::vector<std::string>& general,
                                const std::vector<std::string>& courier);

}  // namespace qlm::test
