// Camera, units and symbology as the window sets them.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';

  Z.unitMode = 'metric';
  Z.api.setUnitMode = function (mode) {
    Z.unitMode = mode === 'imperial' ? 'imperial' : 'metric';
    if (Z.redrawLabels) Z.redrawLabels();
    Z.redraw();
    return Z.unitMode;
  };
  Z.fmtAlt = function (m) {
    m = Z.num(m);
    return Z.unitMode === 'imperial' ? Math.round(m * 3.28083989501312) + ' ft' : Math.round(m) + ' m';
  };
  Z.fmtDist = function (km) {
    km = Z.num(km);
    return Z.unitMode === 'imperial' ? (km * 0.5399568034557236).toFixed(1) + ' NM' : km.toFixed(1) + ' km';
  };

  Z.app6 = false;
  Z.api.setApp6Mode = function (on) { Z.app6 = !!on; if (Z.redrawLabels) Z.redrawLabels(); return Z.app6; };

  // The camera goes only where the globe can draw: the bounds every drawing asks.
  Z.api.flyTo = function (lon, lat, height) {
    var D = Z.drawable;
    var h = height === undefined || height === null ? 20000 : height;
    var why = D.cameraFault(lat, lon, h);
    if (why) {
      console.warn('[View] no flight: ' + why);
      return false;
    }
    viewer.camera.flyTo({ destination: C.Cartesian3.fromDegrees(D.wrapLon(D.read(lon)), D.read(lat), D.read(h)), duration: 1.5 });
    return true;
  };

  // A followed track keeps the camera on it until the user lets it go.
  Z.endFollow = function () {
    if (!C.defined(viewer.trackedEntity)) return false;
    viewer.trackedEntity = undefined;
    return true;
  };
  // The window's Escape takes the key before the page sees it, and ends a follow here.
  Z.api.endFollow = Z.endFollow;
  window.addEventListener('keydown', function (ev) { if (ev.key === 'Escape') Z.endFollow(); });
  // Closing the followed track's card lets it go too (the card keeps its entity's id when hidden).
  var closeBtn = document.getElementById('zefInfoClose');
  if (closeBtn) closeBtn.addEventListener('click', function () {
    var card = document.getElementById('zefInfoCard');
    var e = viewer.trackedEntity;
    if (card && C.defined(e) && card.dataset.entityId === Z.text(e.id)) Z.endFollow();
  });

  // Back to the configured home view (the one the scene starts with); a follow
  // would pull the camera straight back onto its track.
  Z.api.resetView = function () {
    Z.endFollow();
    var home = (Z.config && Z.config.HOME_VIEW) || {};
    viewer.camera.flyTo({
      destination: C.Cartesian3.fromDegrees(Z.num(home.lon, 35), Z.num(home.lat, 39), Z.num(home.height, 2500000)),
      duration: 1.0
    });
    return true;
  };

  function cameraState() {
    var c = viewer.camera.positionCartographic;
    return {
      lat: C.Math.toDegrees(c.latitude), lon: C.Math.toDegrees(c.longitude), height: c.height,
      heading: viewer.camera.heading, pitch: viewer.camera.pitch, roll: viewer.camera.roll
    };
  }
  Z.cameraState = cameraState;
  Z.api.applyCameraState = function (s) {
    if (!s || typeof s !== 'object' || typeof s.lat !== 'number' || typeof s.lon !== 'number') return false;
    if (Z.drawable.cameraFault(s.lat, s.lon, s.height === undefined ? 2500000 : s.height)) return false;
    viewer.camera.setView({
      destination: C.Cartesian3.fromDegrees(Z.num(s.lon), Z.num(s.lat), Z.num(s.height, 2500000)),
      orientation: { heading: Z.num(s.heading, 0), pitch: Z.num(s.pitch, -C.Math.PI_OVER_TWO), roll: Z.num(s.roll, 0) }
    });
    Z.redraw();
    return true;
  };
  viewer.camera.moveEnd.addEventListener(function () {
    if (!Z.isReady()) return;
    var s = cameraState();
    Z.send('onCameraState', s);
    Z.send('onAgentCameraChanged', s);
  });
});
