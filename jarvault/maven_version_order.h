// The order Maven gives versions, for the versions, latest and release of
// maven-metadata.xml: numbers compare as numbers, "1.0" equals "1", and the
// qualifiers rank alpha < beta < milestone < rc < snapshot < (release) < sp,
// any other qualifier after those, alphabetically, and every qualifier before
// a number. It is a total order on any names, so sorting with it is safe.
#pragma once

#include <string_view>

namespace jarvault {

// Negative, zero or positive as a sorts before, with or after b.
int compareMavenVersions(std::string_view a, std::string_view b);

}  // namespace jarvault
