// The application files the generator writes, built from the answers.
#include "support/application.h"

#include <iterator>

namespace qlm::test {

// Builds the text a saved application is compared with: a coloured heading and one "label: answer"
// line per general answer, then the same for the role's section. Surplus entries on either side of
// a pairing are dropped, so short lists give a shorter text.
std::string application_file(const std::vector<std::string>& general, const std::string& heading,
                             const std::vector<std::string>& fields,
                             const std::vector<std::string>& answers) {
    // Labels pair with answers by position, so the null keeps the fourth slot: "19" at index 2
    // gives "Age: 19", index 3 adds no line.
    static const char* const kGeneral[] = {"Handle",  "Real Name", "Age",          nullptr, "Modem",
                                           "Voice #", "Residence", "Affiliations", "Board"};
    std::string t = "\x1b[0;37;40m\r\n\r\n---GENERAL---\r\n\r\n";
    for (size_t i = 0; i < general.size() && i < std::size(kGeneral); ++i) {
        if (kGeneral[i]) t += std::string(kGeneral[i]) + ": " + general[i] + "\r\n";
    }
    t += "\x1b[0;37m\r\n\r\n---" + heading + "---\r\n\r\n";
    for (size_t i = 0; i < fields.size() && i < answers.size(); ++i) {
        t += fields[i] + ": " + answers[i] + "\r\n";
    }
    return t;
}

std::string courier_application(const std::vector<std::string>& general,
                                const std::vector<std::string>& courier) {
    return application_file(general, "COURIER", {"Call LD", "Can Call Out", "Pays Bill"}, courier);
}

}  // namespace qlm::test
