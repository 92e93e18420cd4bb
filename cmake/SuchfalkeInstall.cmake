# The installed program lives in one folder of its own that its user can write to, because
# it keeps its projects, exports and debug file beside itself: below the prefix,
# SUCHFALKE_PROGRAM_DIR holds the executables, bin/ a launcher for each, and the desktop
# finds the menu entry and the icon in share/.

include(GNUInstallDirs)

set(SUCHFALKE_PROGRAM_DIR "${CMAKE_INSTALL_DATADIR}/suchfalke" CACHE STRING
    "Folder below the prefix that holds the programs and the files they keep")
if(IS_ABSOLUTE "${SUCHFALKE_PROGRAM_DIR}")
    message(FATAL_ERROR "SUCHFALKE_PROGRAM_DIR must lie below the prefix: ${SUCHFALKE_PROGRAM_DIR}")
endif()

# suchfalke_install_program(TARGET): the executable into the program folder and a launcher
# of the same name on the PATH. The launcher is a relative link, so the prefix may move
# and staged installs (DESTDIR) work; the program, started through it, still finds its
# own folder, because its path is read from the system, not from how it was called.
function(suchfalke_install_program target)
    install(TARGETS ${target} RUNTIME DESTINATION "${SUCHFALKE_PROGRAM_DIR}")
    set(name "$<TARGET_FILE_NAME:${target}>")
    file(RELATIVE_PATH to_program "/${CMAKE_INSTALL_BINDIR}" "/${SUCHFALKE_PROGRAM_DIR}")
    install(CODE "
        set(launcher \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\")
        message(STATUS \"Installing: \${launcher} -> ${to_program}/${name}\")
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(REMOVE \"\${launcher}\")
        file(CREATE_LINK \"${to_program}/${name}\" \"\${launcher}\" SYMBOLIC)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${launcher}\")
    ")
endfunction()

# suchfalke_install_desktop_entry(TARGET TEMPLATE ICON SIZE): the menu entry, which starts
# the program in its folder by its full path (a session's PATH may lack ~/.local/bin), and
# the icon in the hicolor theme, both named after the target.
function(suchfalke_install_desktop_entry target template icon size)
    install(FILES "${icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
            RENAME "${target}.png")
    install(CODE "
        set(SUCHFALKE_ENTRY_TEMPLATE \"${template}\")
        set(SUCHFALKE_ENTRY_NAME \"${CMAKE_INSTALL_DATADIR}/applications/${target}.desktop\")
        set(SUCHFALKE_ENTRY_PROGRAM \"${SUCHFALKE_PROGRAM_DIR}/$<TARGET_FILE_NAME:${target}>\")
        include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WriteDesktopEntry.cmake\")
    ")
endfunction()
