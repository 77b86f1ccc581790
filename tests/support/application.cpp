// The application files the generator writes, built from the answers.
#include "support/application.h"

namespace qlm::test {

std::string courier_application(const std::vector<std::string>& general,
                                const std::vector<std::string>& courier) {
    static const char* const kGeneral[] = {"Handle",  "Real Name", "Age",          nullptr, "Modem",
                                           "Voice #", "Residence", "Affiliations", "Board"};
    static const char* const kCourier[] = {"Call LD", "Can Call Out", "Pays Bill"};
    std::string t = "\x1b[0;37;40m\r\n\r\n---GENERAL---\r\n\r\n";
    for (size_t i = 0; i < general.size() && i < std::size(kGeneral); ++i) {
        if (kGeneral[i]) t += std::string(kGeneral[i]) + ": " + general[i] + "\r\n";
    }
    t += "\x1b[0;37m\r\n\r\n---COURIER---\r\n\r\n";
    for (size_t i = 0; i < courier.size() && i < std::size(kCourier); ++i) {
        t += std::string(kCourier[i]) + ": " + courier[i] + "\r\n";
    }
    return t;
}

}  // namespace qlm::test
