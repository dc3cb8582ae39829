# Sourced by the scripts that make namespaces of their own.

# mount_namespace: the unshare options for a mount namespace whose mounts
# never show outside it. Where / is a mount point, its mounts are made
# private (unshare's default). In a chroot, / is no mount point and cannot
# be made private: that is safe only where no mount is shared with another
# namespace (a chroot entered from a private namespace, as CI's is);
# otherwise it says so and fails.
mount_namespace() {
  if mountpoint -q /; then
    echo "--mount --propagation private"
  elif grep -q ' shared:' /proc/self/mountinfo; then
    echo "$1: / is no mount point here (a chroot) and some mounts are shared with other namespaces:" \
      "a mount made here could show outside; run this from a private mount namespace" >&2
    return 1
  else
    echo "--mount --propagation unchanged"
  fi
}
