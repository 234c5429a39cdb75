# The tessellon container image, built from Debian's trixie image for
# machines that reach a container registry:
#
#   podman build --build-arg REVISION="$(git rev-parse HEAD)" -t localhost/tessellon:trixie .
#
# scripts/container-image.sh makes the same image from Debian's archive
# alone. The first stage builds the Debian package (its test suite runs on
# trixie in CI, not here), the second runs the image's set-up,
# scripts/container-setup.sh, with it. BASE names another trixie image (a
# mirror of Debian's); JOBS sets the build's parallel jobs; REVISION, the
# commit the tree is, becomes the image's revision label.
ARG BASE=docker.io/library/debian:trixie

FROM ${BASE} AS package
ARG JOBS
RUN apt-get update && \
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends build-essential
COPY . /build/src
WORKDIR /build/src
RUN DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -P nocheck ./ && \
    DEB_BUILD_PROFILES=nocheck DEB_BUILD_OPTIONS="nocheck parallel=${JOBS:-$(nproc)}" dpkg-buildpackage -us -uc -b && \
    mv ../tessellon_*.deb /build/tessellon.deb

FROM ${BASE}
COPY --from=package /build/tessellon.deb /tmp/tessellon.deb
COPY scripts/container-entrypoint.sh /tmp/tessellon-entrypoint
COPY scripts/container-setup.sh /tmp/container-setup.sh
RUN bash /tmp/container-setup.sh /tmp/tessellon.deb /tmp/tessellon-entrypoint && \
    rm -f /tmp/container-setup.sh
WORKDIR /work
ENTRYPOINT ["/usr/local/bin/tessellon-entrypoint"]
ARG REVISION=
LABEL org.opencontainers.image.title=tessellon org.opencontainers.image.revision=${REVISION} dev.tessellon.debian=trixie
