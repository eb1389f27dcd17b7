# Stages the application bundles, versioned by `git describe` of SOURCE_DIR.
#   MODE=app:       Melko.app (APP) around the executable the build links into it: its
#                   Info.plist, the remote script, the plug-in bundles, setwright
#                   (SETWRIGHT), the screen-reading library (SCREEN_READING, left out
#                   when empty), the device calibrations, UPDATE_KEY (the public key the
#                   update swap checks staged bundles against) and the icon (ICON_DIR,
#                   left out when empty).
#   MODE=installer: Install Melko.app beside APP, with the installer program
#                   (INSTALLER), its icon and a copy of Melko.app inside.
execute_process(COMMAND git describe --tags --always --dirty --abbrev=12
  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT version)
  set(version "0.0.0")
endif()
string(REGEX REPLACE "^v" "" version "${version}")

function(write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

# An Info.plist; `executable` and `icon` are left out when empty.
function(info_plist path identifier name executable icon)
  set(text "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
\t<key>CFBundleIdentifier</key>
\t<string>${identifier}</string>
\t<key>CFBundleName</key>
\t<string>${name}</string>
")
  if(executable)
    string(APPEND text "\t<key>CFBundleExecutable</key>\n\t<string>${executable}</string>\n")
  endif()
  if(icon)
    string(APPEND text "\t<key>CFBundleIconFile</key>\n\t<string>${icon}</string>\n")
  endif()
  string(APPEND text "\t<key>CFBundleShortVersionString</key>
\t<string>${version}</string>
\t<key>CFBundleVersion</key>
\t<string>${version}</string>
</dict>
</plist>
")
  write_if_changed(${path} "${text}")
endfunction()

set(icon "")
if(ICON_DIR)
  set(icon "AppIcon")
endif()

if(MODE STREQUAL "app")
  set(resources ${APP}/Contents/Resources)
  file(MAKE_DIRECTORY ${APP}/Contents/MacOS ${resources})
  info_plist(${APP}/Contents/Info.plist "app.melko" "Melko" "Melko" "${icon}")
  write_if_changed(${resources}/__init__.py
    "# Melko control-surface remote script (placeholder of this build).\nMELKO_VERSION = \"${version}\"\n")
  configure_file(${UPDATE_KEY} ${resources}/update-signing.pub COPYONLY)
  foreach(component vst3 component)
    set(bundle ${resources}/Melko.${component})
    file(MAKE_DIRECTORY ${bundle}/Contents)
    info_plist(${bundle}/Contents/Info.plist "app.melko.analyzer.${component}" "Melko" "" "")
  endforeach()
  file(COPY ${SETWRIGHT} DESTINATION ${resources})
  if(SCREEN_READING)
    file(COPY ${SCREEN_READING} DESTINATION ${resources})
  endif()
  file(GLOB calibrations ${SOURCE_DIR}/resources/calibration/*.json)
  file(COPY ${calibrations} DESTINATION ${resources}/calibration)
  if(ICON_DIR)
    file(COPY ${ICON_DIR}/AppIcon.icns DESTINATION ${resources})
    file(COPY ${ICON_DIR}/hicolor DESTINATION ${resources}/icons)
  endif()
elseif(MODE STREQUAL "installer")
  get_filename_component(bin_dir ${APP} DIRECTORY)
  set(installer "${bin_dir}/Install Melko.app")
  file(MAKE_DIRECTORY "${installer}/Contents/MacOS" "${installer}/Contents/Resources")
  file(COPY ${INSTALLER} DESTINATION "${installer}/Contents/MacOS")
  info_plist("${installer}/Contents/Info.plist" "app.melko.installer" "Install Melko" "Install Melko" "${icon}")
  if(ICON_DIR)
    file(COPY ${ICON_DIR}/AppIcon.icns DESTINATION "${installer}/Contents/Resources")
  endif()
  file(COPY ${APP} DESTINATION "${installer}/Contents/Resources")
else()
  message(FATAL_ERROR "StageBundles.cmake: MODE must be app or installer")
endif()
