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
    add_custom_command(
        OUTPUT ${blob}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND molvar_mkverres
            --output ${blob}
            --file-version ${PROJECT_VERSION}
            --product-version ${PROJECT_VERSION}
            --file-os ${MOLVAR_VERSION_FILE_OS}
            --file-type ${MOLVAR_VERSION_FILE_TYPE}
            --file-subtype ${MOLVAR_VERSION_FILE_SUBTYPE}
            --file-flags ${MOLVAR_VERSION_FILE_FLAGS}
            --file-flags-mask ${MOLVAR_VERSION_FILE_FLAGS_MASK}
            --translation ${MOLVAR_VERSION_TRANSLATION}
            --string "CompanyName=${MOLVAR_COMPANY_NAME}"
            --string "FileDescription=${V_DESCRIPTION}"
            --string "FileVersion=${PROJECT_VERSION}"
            --string "InternalName=${V_INTERNAL_NAME}"
            --string "LegalCopyright=${MOLVAR_LEGAL_COPYRIGHT}"
            --string "OriginalFilename=${V_ORIGINAL_FILENAME}"
            --string "ProductName=${MOLVAR_PRODUCT_NAME}"
            --string "ProductVersion=${PROJECT_VERSION}"
        DEPENDS molvar_mkverres
        COMMENT "Version resource of ${V_TARGET} (${PROJECT_VERSION})"
        VERBATIM)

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
