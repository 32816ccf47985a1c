# molvar_desktop_entry(OUTPUT file PROGRAM_FOLDER folder ICON file TEMPLATE file)
#
# Writes the tool's desktop entry for an installed program folder. Used at configure time (for the validation
# test) and at install time (with the prefix actually installed to), so it runs in script mode too.
function(molvar_desktop_entry)
    cmake_parse_arguments(D "" "OUTPUT;PROGRAM_FOLDER;ICON;TEMPLATE" "" ${ARGN})
    # Exec takes the program as one quoted argument: ", `, $ and \ are escaped with \, and then every \ is doubled
    # once more because the value is a desktop-entry string.
    set(exec "${D_PROGRAM_FOLDER}/MolvarSQL")
    string(REPLACE "\\" "\\\\" exec "${exec}")
    string(REPLACE "\"" "\\\"" exec "${exec}")
    string(REPLACE "`" "\\`" exec "${exec}")
    string(REPLACE "$" "\\$" exec "${exec}")
    string(REPLACE "\\" "\\\\" exec "${exec}")
    set(MOLVAR_DESKTOP_EXEC "\"${exec}\"")
    # Path and Icon are plain strings: only \ is escaped.
    string(REPLACE "\\" "\\\\" MOLVAR_DESKTOP_PATH "${D_PROGRAM_FOLDER}")
    string(REPLACE "\\" "\\\\" MOLVAR_DESKTOP_ICON "${D_ICON}")
    configure_file(${D_TEMPLATE} ${D_OUTPUT} @ONLY)
endfunction()
