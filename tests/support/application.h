// The application files the generator writes, built from the answers, for the tests that
// compare a saved file byte for byte.
#pragma once

#include <string>
#include <vector>

namespace qlm::test {

// The file of an application: general holds the nine general answers in the order they are
// asked (handle, real name, age, the abbreviation, modem, voice number, residence,
// affiliations, board; the abbreviation names the file and is not in it), as the file holds
// them (code page 437); then the role's section under its heading ("DIST SITE", "COURIER",
// "WRITER"), each of its fields with its answer. Lines end in CR LF, as the generator writes.
std::string application_file(const std::vector<std::string>& general, const std::string& heading,
                             const std::vector<std::string>& fields,
                             const std::vector<std::string>& answers);

// The file of a courier application, with the three courier answers.
std::string courier_application(const std::vector<std::string>& general,
                                const std::vector<std::string>& courier);

}  // namespace qlm::test
