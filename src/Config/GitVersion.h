#pragma once
// The version-control description of the commit this build was made from,
// stamped by the build ("v1.0.3-132-g04db2e6fe953-dirty" and "04db2e6fe953-dirty").

namespace melko {

struct GitVersion {
    static const char* const version;
    static const char* const sha;
};

}  // namespace melko
