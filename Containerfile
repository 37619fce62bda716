# The two static executables alone, with nothing else in the image: they need no shell, no
# loader and no library. Built by `cmake --build --preset default --target image`, which strips
# the executables into the build context, fixes every time stamp and adds the source label
# where a source URL is configured; see the README.
FROM scratch
ARG VERSION
LABEL org.opencontainers.image.title="hogs" \
      org.opencontainers.image.description="ramhog and spinhog: steady, known memory and processor loads" \
      org.opencontainers.image.version="${VERSION}" \
      org.opencontainers.image.licenses="MIT"
COPY ramhog spinhog /usr/local/bin/
ENV PATH=/usr/local/bin
# Neither program needs root or any capability. A fixed number, the usual "nonroot" identity,
# lets Kubernetes' runAsNonRoot check it with no user database in the image.
USER 65532:65532
# With no command given, ramhog prints its usage line: run `ramhog MEM_IN_MB` or
# `spinhog CPU_PERCENT` instead.
CMD ["ramhog"]
