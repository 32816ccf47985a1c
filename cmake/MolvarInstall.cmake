# The installed layout keeps the program folder's meaning: both programs and verinfo side by side in one folder
# that the administrator owns, with the settings file (MolvarSQLServer.xml) and the working folders (Databases,
# Scripts, Backups, SQLOnlineScripts, TempDownloads) made beside them when the tool runs, and the installer
# replacing the tool in that same folder. So the prefix itself is the program folder, by default ~/ZavikMolvar;
# a system prefix such as /usr/local would put the programs in a folder that is neither theirs nor writable for
# the administrator. The desktop entry and its icon go below the prefix in the usual XDG places
# (share/applications, share/icons/hicolor/64x64/apps); the entry names the program and icon by full path, so a
# link to it in ~/.local/share/applications puts the tool in the menu.
include(MolvarDesktopEntry)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/ZavikMolvar" CACHE PATH "Program folder of the installed kit" FORCE)
endif()
set(MOLVAR_PROGRAM_DIR ".") # relative to the prefix: the programs stand in the prefix itself
set(MOLVAR_DESKTOP_ID "nl.zavik.MolvarSQL")
set(MOLVAR_DESKTOP_TEMPLATE ${PROJECT_SOURCE_DIR}/resources/MolvarSQL.desktop.in)
set(MOLVAR_ICON_DIR "share/icons/hicolor/64x64/apps")

install(FILES ${PROJECT_SOURCE_DIR}/resources/images/molvar.png DESTINATION ${MOLVAR_ICON_DIR}
        RENAME ${MOLVAR_DESKTOP_ID}.png)
install(CODE "
    include(\"${PROJECT_SOURCE_DIR}/cmake/MolvarDesktopEntry.cmake\")
    get_filename_component(_molvar_folder \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    set(_molvar_entry \"\$ENV{DESTDIR}\${_molvar_folder}/share/applications/${MOLVAR_DESKTOP_ID}.desktop\")
    message(STATUS \"Installing: \${_molvar_entry}\")
    molvar_desktop_entry(OUTPUT \"\${_molvar_entry}\" PROGRAM_FOLDER \"\${_molvar_folder}\"
        ICON \"\${_molvar_folder}/${MOLVAR_ICON_DIR}/${MOLVAR_DESKTOP_ID}.png\" TEMPLATE \"${MOLVAR_DESKTOP_TEMPLATE}\")
")
# The manual pages of the window and of the publisher's tool (molvar-admin installs its own).
install(FILES ${PROJECT_SOURCE_DIR}/resources/man/MolvarSQL.1 ${PROJECT_SOURCE_DIR}/resources/man/molvar-release.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
