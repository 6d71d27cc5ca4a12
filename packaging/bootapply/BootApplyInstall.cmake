# The boot apply: the program where systemd's search path finds it, its unit and an example of
# /etc/gravik/boot.ini.
install(PROGRAMS "${GVK_DIST_DIR}/gravik-boot-apply" DESTINATION sbin)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/gravik-apply.service" DESTINATION lib/systemd/system)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/boot.ini.example" DESTINATION share/doc/gravik/examples)
gvk_package_units(PURGE /var/lib/gravik)
install(FILES "${PROJECT_SOURCE_DIR}/docs/fleet.md" DESTINATION share/doc/gravik)
