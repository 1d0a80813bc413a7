# The installer's pictures, drawn at build time: the PNG resources, icon 128,
# the resource script that carries them (ZEQ_INSTALLER_ART_RC), the script of
# the pictures only tests carry (test_art.rc) and the header of their marks
# (installer_art.h), all in ZEQ_INSTALLER_ART_DIR. Their texts are set in the
# CJK font tools/setup.sh installs.
set(ZEQ_INSTALLER_ART_DIR ${PROJECT_BINARY_DIR}/art CACHE INTERNAL "")
set(ZEQ_INSTALLER_ART_RC ${ZEQ_INSTALLER_ART_DIR}/installer_art.rc CACHE INTERNAL "")
set(_art_script ${CMAKE_CURRENT_LIST_DIR}/make_installer_art.py)
add_custom_command(
  OUTPUT ${ZEQ_INSTALLER_ART_RC} ${ZEQ_INSTALLER_ART_DIR}/installer_art.h ${ZEQ_INSTALLER_ART_DIR}/test_art.rc
  COMMAND ${Python3_EXECUTABLE} -B ${_art_script} --out ${ZEQ_INSTALLER_ART_DIR}
  DEPENDS ${_art_script} ${CMAKE_CURRENT_LIST_DIR}/../art_draw.py ${CMAKE_CURRENT_LIST_DIR}/../art_text.py
  COMMENT "Drawing the installer's pictures")
add_custom_target(zeq_installer_art DEPENDS ${ZEQ_INSTALLER_ART_RC} ${ZEQ_INSTALLER_ART_DIR}/installer_art.h
                  ${ZEQ_INSTALLER_ART_DIR}/test_art.rc)
