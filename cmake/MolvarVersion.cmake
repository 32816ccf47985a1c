# molvar_embed_version(TARGET tgt INTERNAL_NAME n ORIGINAL_FILENAME f DESCRIPTION d)
#
# Gives a program the same VS_VERSIONINFO structure that a Windows program file carries, generated at
# build time from PROJECT_VERSION and linked into a section of its own.
function(molvar_embed_version)
    cmake_parse_arguments(V "" "TARGET;INTERNAL_NAME;ORIGINAL_FILENAME;DESCRIPTION" "" ${ARGN})
    if(COMMAND molvar_embed_version_impl)
        molvar_embed_version_impl(${ARGN})
    endif()
endfunction()
