window.__ZEF.withViewer(function (Z, C, viewer) {
  var handler = new C.ScreenSpaceEventHandler(viewer.scene.canvas);
  window.updateTracks = function () {};
  if (window.updateTracks === undefined) return;
  // window.commented = 1 is no fault
});
