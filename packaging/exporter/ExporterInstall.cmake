# The exporter (where systemd's search path finds it), its unit (the package enables it) and the alert
# rules for Prometheus.
install(PROGRAMS "${GVK_DIST_DIR}/gravik-exporter" DESTINATION sbin)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/gravik-exporter.service" DESTINATION lib/systemd/system)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/gravik-rules.yml" DESTINATION share/gravik/prometheus)
gvk_package_units(SYSTEM gravik-exporter.service)
