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

# What every program of the kit states about itself, besides its own name and description.
set(MOLVAR_COMPANY_NAME "Zavik")
set(MOLVAR_PRODUCT_NAME "Zavik Molvar")
set(MOLVAR_LEGAL_COPYRIGHT "Copyright © Zavik")
set(MOLVAR_VERSION_TRANSLATION "0413:04E4") # Dutch, Windows Multilingual code page
set(MOLVAR_VERSION_FILE_OS 0x00000004)      # no family, 32-bit Windows environment
set(MOLVAR_VERSION_FILE_TYPE 1)             # application
set(MOLVAR_VERSION_FILE_SUBTYPE 0)
set(MOLVAR_VERSION_FILE_FLAGS 0)
set(MOLVAR_VERSION_FILE_FLAGS_MASK 0x3F)

# molvar_version_record(OUTPUT file VERSION v (INTERNAL_NAME n ORIGINAL_FILENAME f DESCRIPTION d | LIKE tgt))
#
# A rule that writes a version record (the VS_VERSIONINFO structure) of the given version with molvar_mkverres.
# LIKE takes the names and description from a program that molvar_embed_version has already been given.
function(molvar_version_record)
    cmake_parse_arguments(R "" "OUTPUT;VERSION;INTERNAL_NAME;ORIGINAL_FILENAME;DESCRIPTION;LIKE" "" ${ARGN})
    if(R_LIKE)
        get_target_property(R_INTERNAL_NAME ${R_LIKE} MOLVAR_VERSION_INTERNAL_NAME)
        get_target_property(R_ORIGINAL_FILENAME ${R_LIKE} MOLVAR_VERSION_ORIGINAL_FILENAME)
        get_target_property(R_DESCRIPTION ${R_LIKE} MOLVAR_VERSION_DESCRIPTION)
    endif()
    if(NOT R_OUTPUT OR NOT R_VERSION OR NOT R_INTERNAL_NAME OR NOT R_ORIGINAL_FILENAME OR NOT R_DESCRIPTION)
        message(FATAL_ERROR "molvar_version_record needs OUTPUT, VERSION and the program's names")
    endif()
    if(NOT R_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
        message(FATAL_ERROR "molvar_version_record: '${R_VERSION}' is not a version")
    endif()
    get_filename_component(dir ${R_OUTPUT} DIRECTORY)
    add_custom_command(
        OUTPUT ${R_OUTPUT}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND molvar_mkverres
            --output ${R_OUTPUT}
            --file-version ${R_VERSION}
            --product-version ${R_VERSION}
            --file-os ${MOLVAR_VERSION_FILE_OS}
            --file-type ${MOLVAR_VERSION_FILE_TYPE}
            --file-subtype ${MOLVAR_VERSION_FILE_SUBTYPE}
            --file-flags ${MOLVAR_VERSION_FILE_FLAGS}
            --file-flags-mask ${MOLVAR_VERSION_FILE_FLAGS_MASK}
            --translation ${MOLVAR_VERSION_TRANSLATION}
            --string "CompanyName=${MOLVAR_COMPANY_NAME}"
            --string "FileDescription=${R_DESCRIPTION}"
            --string "FileVersion=${R_VERSION}"
            --string "InternalName=${R_INTERNAL_NAME}"
            --string "LegalCopyright=${MOLVAR_LEGAL_COPYRIGHT}"
            --string "OriginalFilename=${R_ORIGINAL_FILENAME}"
            --string "ProductName=${MOLVAR_PRODUCT_NAME}"
            --string "ProductVersion=${R_VERSION}"
        DEPENDS molvar_mkverres
        COMMENT "Version record ${R_VERSION} of ${R_INTERNAL_NAME}"
        VERBATIM)
endfunction()

# The structure is written by molvar_mkverres (VerInfo/) and linked into the allocated ELF section
# `.molvar_version`, which survives stripping; TVerInfo finds it through the section headers.
function(molvar_embed_version_impl)
    cmake_parse_arguments(V "" "TARGET;INTERNAL_NAME;ORIGINAL_FILENAME;DESCRIPTION" "" ${ARGN})
    if(NOT V_TARGET OR NOT V_INTERNAL_NAME OR NOT V_ORIGINAL_FILENAME OR NOT V_DESCRIPTION)
        message(FATAL_ERROR "molvar_embed_version needs TARGET, INTERNAL_NAME, ORIGINAL_FILENAME and DESCRIPTION")
    endif()
    if(NOT TARGET molvar_mkverres)
        message(FATAL_ERROR "molvar_embed_version: the molvar_mkverres tool (VerInfo/) is not part of the build")
    endif()
    if(NOT PROJECT_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
        message(FATAL_ERROR "molvar_embed_version: PROJECT_VERSION '${PROJECT_VERSION}' is not a version")
    endif()

    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${V_TARGET}_version)
    set(blob ${dir}/version.res)
    set(asm ${dir}/version.s)
    molvar_version_record(OUTPUT ${blob} VERSION ${PROJECT_VERSION} INTERNAL_NAME "${V_INTERNAL_NAME}"
                          ORIGINAL_FILENAME "${V_ORIGINAL_FILENAME}" DESCRIPTION "${V_DESCRIPTION}")
    # What the program states about itself, so that a record of another version can be made for it.
    set_target_properties(${V_TARGET} PROPERTIES
        MOLVAR_VERSION_INTERNAL_NAME "${V_INTERNAL_NAME}"
        MOLVAR_VERSION_ORIGINAL_FILENAME "${V_ORIGINAL_FILENAME}"
        MOLVAR_VERSION_DESCRIPTION "${V_DESCRIPTION}")

    # "R" keeps the section even when the link drops unreferenced sections.
    file(CONFIGURE OUTPUT ${asm} CONTENT
"    .section .molvar_version,\"aR\"
    .balign 4
    .incbin \"${blob}\"
    .section .note.GNU-stack,\"\",%progbits
")
    set_source_files_properties(${asm} PROPERTIES LANGUAGE ASM OBJECT_DEPENDS ${blob})
    target_sources(${V_TARGET} PRIVATE ${asm})
    # Keep the blob's custom command attached to this target's build.
    add_custom_target(${V_TARGET}_version_resource DEPENDS ${blob})
    add_dependencies(${V_TARGET} ${V_TARGET}_version_resource)
endfunction()

# A copy of the built configuration tool whose embedded version record names another version, made by the
# project's own generator.
#   molvar_version_copy(TARGET name DIR folder VERSION v COMMENT text [ALL])
# The target carries the file and its version as properties MOLVAR_PROGRAM and MOLVAR_VERSION.
function(molvar_version_copy)
    cmake_parse_arguments(N "ALL" "TARGET;DIR;VERSION;COMMENT" "" ${ARGN})
    molvar_version_record(OUTPUT ${N_DIR}/version.res VERSION ${N_VERSION} LIKE MolvarSQL)
    add_custom_command(
        OUTPUT ${N_DIR}/MolvarSQL
        COMMAND ${CMAKE_OBJCOPY} --update-section .molvar_version=${N_DIR}/version.res
                $<TARGET_FILE:MolvarSQL> ${N_DIR}/MolvarSQL
        DEPENDS MolvarSQL ${N_DIR}/version.res
        COMMENT "MolvarSQL ${N_VERSION} ${N_COMMENT}"
        VERBATIM)
    if(N_ALL)
        add_custom_target(${N_TARGET} ALL DEPENDS ${N_DIR}/MolvarSQL)
    else()
        add_custom_target(${N_TARGET} DEPENDS ${N_DIR}/MolvarSQL)
    endif()
    set_target_properties(${N_TARGET} PROPERTIES MOLVAR_PROGRAM ${N_DIR}/MolvarSQL MOLVAR_VERSION ${N_VERSION})
endfunction()

# A copy of the built configuration tool whose embedded version record names the next build (last part of the
# project's version plus one): the "newer" program an update serves.
#   molvar_next_build_copy(TARGET name DIR folder COMMENT text [ALL])
function(molvar_next_build_copy)
    cmake_parse_arguments(N "ALL" "TARGET;DIR;COMMENT" "" ${ARGN})
    string(REGEX MATCH "[0-9]+$" last_part ${PROJECT_VERSION})
    math(EXPR next_part "${last_part} + 1")
    string(REGEX REPLACE "[0-9]+$" "${next_part}" next_version ${PROJECT_VERSION})
    if(N_ALL)
        molvar_version_copy(TARGET ${N_TARGET} DIR ${N_DIR} VERSION ${next_version} COMMENT "${N_COMMENT}" ALL)
    else()
        molvar_version_copy(TARGET ${N_TARGET} DIR ${N_DIR} VERSION ${next_version} COMMENT "${N_COMMENT}")
    endif()
endfunction()
