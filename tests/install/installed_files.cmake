# The files an install puts under its prefix, relative to it (sorted), in
# INSTALLED_FILES. Needs BINDIR, DATADIR, MANDIR and GZIP (empty when missing).
if(GZIP)
  set(MAN_SUFFIX ".gz")
endif()
set(INSTALLED_FILES
  ${BINDIR}/backup
  ${BINDIR}/backup.hlp
  ${BINDIR}/bck
  ${DATADIR}/applications/backup.desktop
  ${DATADIR}/icons/hicolor/scalable/apps/backup.svg
  ${DATADIR}/mime/packages/backup.xml
  ${MANDIR}/man1/backup.1${MAN_SUFFIX}
  ${MANDIR}/man1/bck.1${MAN_SUFFIX}
)
list(SORT INSTALLED_FILES)
