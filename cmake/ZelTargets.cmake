# Project-wide compile settings, applied per target so that third-party code keeps its own.
function(zel_project_settings target)
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
        # Failure reports name sources relative to the project root, never by absolute path.
        "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
endfunction()
