# The version as the program shows it (/version, the banner, the log): major
# and minor, then the release, and the build, each only where it or a later
# part is not 0 (1.0.0.0 shows "1.0", 1.2.3.0 "1.2.3"). The resource's texts,
# the packages' names and versions and the installer show the same text, so
# that one number in project() is the one a user reads everywhere.
# NORV_VERSION_RELEASE and NORV_VERSION_BUILD are 0 where project() leaves
# them out.
set(NORV_VERSION_RELEASE ${PROJECT_VERSION_PATCH})
set(NORV_VERSION_BUILD ${PROJECT_VERSION_TWEAK})
if(NOT NORV_VERSION_RELEASE)
  set(NORV_VERSION_RELEASE 0)
endif()
if(NOT NORV_VERSION_BUILD)
  set(NORV_VERSION_BUILD 0)
endif()
set(NORV_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
if(NOT NORV_VERSION_BUILD EQUAL 0)
  string(APPEND NORV_VERSION_TEXT ".${NORV_VERSION_RELEASE}.${NORV_VERSION_BUILD}")
elseif(NOT NORV_VERSION_RELEASE EQUAL 0)
  string(APPEND NORV_VERSION_TEXT ".${NORV_VERSION_RELEASE}")
endif()
