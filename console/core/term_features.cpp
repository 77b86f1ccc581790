// The feature names and the override list.
#include "term_features.h"

namespace qlm {

namespace {

// Folds ASCII letters only, whatever the C locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool feature_named(std::string_view name, Feature& out) {
    for (const FeatureName& f : kFeatureNames) {
        if (f.name.size() != name.size()) continue;
        bool same = true;
        // Only the caller's name is folded, so a table name with a capital letter would never
        // match.
        for (size_t i = 0; i < name.size() && same; ++i) same = lower(name[i]) == f.name[i];
        if (same) {
            out = f.feature;
            return true;
        }
    }
    return false;
}

// Items apply left to right, so the last mention wins: "-rep,+rep" leaves Rep on.
Features apply_feature_overrides(Features set, std::string_view overrides) {
    while (!overrides.empty()) {
        const size_t comma = overrides.find(',');
        std::string_view item = trim(overrides.substr(0, comma));
        // The npos test ends the loop: npos + 1 wraps to 0, which would take the same text again
        // for ever.
        overrides =
            comma == std::string_view::npos ? std::string_view() : overrides.substr(comma + 1);
        bool on = true;
        if (!item.empty() && (item.front() == '+' || item.front() == '-')) {
            on = item.front() == '+';
            item.remove_prefix(1);
        }
        Feature f;
        // f is set only when a name matches, so the lookup must come first. The second trim
        // accepts "- rep"; an empty item matches nothing.
        if (feature_named(trim(item), f)) set.set(f, on);
    }
    return set;
}

}  // namespace qlm
