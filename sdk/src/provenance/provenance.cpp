/*
 * Copies the build constants into a Meta; the commit time alone is parsed, so one that is not RFC
 * 3339 is logged and stored as nothing.
 */
#include "navolith/provenance.hpp"

#include "navolith_build_constants.hpp"

namespace navolith {

BuildInfo build_info() {
    return BuildInfo{build_constants::VERSION, build_constants::GIT_COMMIT, build_constants::COMMIT_TIME};
}

void stamp_provenance(Meta& meta) {
    const BuildInfo build = build_info();
    meta.sdk_version = std::string(build.version);
    meta.sdk_git_commit = std::string(build.git_commit);
    meta.sdk_commit_time = parse_commit_time("the commit time buildinfo wrote", build.commit_time);
}

}  // namespace navolith
