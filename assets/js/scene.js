// The viewer: a 3D globe on the imagery that ships with the page; no ion, no
// network unless the settings name a local map server. Frames are drawn on
// request only: every page function that changes the scene asks for one
// (Z.redraw), so an idle globe costs next to nothing.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var C = window.Cesium;
  if (!C) {
    console.error('[Scene] Cesium did not load');
    return;
  }
  C.Ion.defaultAccessToken = '';
  window.USE_ION = false;

  var offline = C.ImageryLayer.fromProviderAsync(
    C.TileMapServiceImageryProvider.fromUrl(C.buildModuleUrl('Assets/Textures/NaturalEarthII')));

  var viewer = new C.Viewer('cesiumContainer', {
    baseLayer: offline,
    terrainProvider: new C.EllipsoidTerrainProvider(),
    baseLayerPicker: false,
    geocoder: false,
    homeButton: false,
    sceneModePicker: false,
    navigationHelpButton: false,
    animation: false,
    timeline: false,
    fullscreenButton: false,
    infoBox: false,
    selectionIndicator: false,
    creditContainer: document.createElement('div'),
    contextOptions: { webgl: { preserveDrawingBuffer: true } },
    requestRenderMode: true,
    maximumRenderTimeChange: Infinity,
    useDefaultRenderLoop: false
  });
  viewer.scene.globe.depthTestAgainstTerrain = true;
  viewer.scene.globe.enableLighting = false;
  viewer.scene.screenSpaceCameraController.enableCollisionDetection = true;

  Z.viewer = viewer;
  window.viewer = viewer;
  window.appViewer = viewer;

  // Frames drawn so far; tests read it to see that a change was drawn.
  Z.frames = 0;
  viewer.scene.postRender.addEventListener(function () { Z.frames += 1; });

  // The render loop runs while something is drawn, moves or loads, and stops
  // once the scene has been still for a moment (even an empty animation-frame
  // loop costs a good part of a core here). A render request, user input, a
  // camera flight, a finished download or worker task, or a resize starts it
  // again; a slow heartbeat catches anything else that waits for a frame.
  var STILL_FRAMES = 30;
  var HEARTBEAT_MS = 500;
  var loop = { running: false, still: 0, failed: false };
  function frame() {
    var before = Z.frames;
    try {
      viewer.resize();
      viewer.render();
    } catch (e) {
      loop.running = false;
      if (!loop.failed) {
        loop.failed = true;
        console.error('[Scene] render failed: ' + (e && e.stack ? e.stack : e));
        if (Z.call) Z.call('onJsError', '[Scene] render failed: ' + String(e));
      }
      return false;
    }
    loop.failed = false;
    return Z.frames !== before;
  }
  function tick() {
    if (!loop.running) return;
    loop.still = frame() ? 0 : loop.still + 1;
    if (loop.still >= STILL_FRAMES) loop.running = false;
    else requestAnimationFrame(tick);
  }
  function wake() {
    loop.still = 0;
    if (loop.running) return;
    loop.running = true;
    requestAnimationFrame(tick);
  }
  (function heartbeat() {
    if (!loop.running && frame()) wake();
    setTimeout(heartbeat, HEARTBEAT_MS);
  })();
  var scene = viewer.scene;
  var requestRender = scene.requestRender.bind(scene);
  scene.requestRender = function () { requestRender(); wake(); };
  var addTween = scene.tweens.add.bind(scene.tweens);
  scene.tweens.add = function (options) { var t = addTween(options); wake(); return t; };
  C.RequestScheduler.requestCompletedEvent.addEventListener(wake);
  C.TaskProcessor.taskCompletedEvent.addEventListener(wake);
  ['pointerdown', 'pointermove', 'pointerup', 'wheel', 'mousedown', 'mousemove', 'touchstart', 'touchmove', 'keydown']
    .forEach(function (type) { viewer.canvas.addEventListener(type, wake, { passive: true, capture: true }); });
  window.addEventListener('resize', wake);
  Z.redraw = function () { scene.requestRender(); };
  Z.renderLoopRunning = function () { return loop.running; };
  wake();

  var home = Z.config.HOME_VIEW || {};
  viewer.camera.setView({
    destination: C.Cartesian3.fromDegrees(Z.num(home.lon, 35), Z.num(home.lat, 39), Z.num(home.height, 2500000))
  });

  // Base map of the local map server, when configured, over the offline one.
  Z.tileLayer = null;
  window._tileSunucuYokla = function () {
    var url = Z.config.MAP_TILE_URL;
    if (!url || Z.tileLayer) return false;
    try {
      var p = new C.UrlTemplateImageryProvider({ url: url, maximumLevel: Z.num(Z.config.MAP_TILE_MAX_LEVEL, 18) });
      Z.tileLayer = viewer.imageryLayers.addImageryProvider(p);
      Z.redraw();
      return true;
    } catch (e) {
      console.error('[Scene] tile layer: ' + e);
      return false;
    }
  };

  // Terrain of the local map server, when configured; the ellipsoid otherwise.
  window._retryTerrainWithVOV = function () {
    var url = Z.config.TERRAIN_URL;
    if (!url) return Promise.resolve(false);
    return C.CesiumTerrainProvider.fromUrl(url).then(function (tp) {
      viewer.terrainProvider = tp;
      Z.redraw();
      return true;
    }).catch(function (e) {
      console.error('[Scene] terrain: ' + e);
      return false;
    });
  };

  window.forceRender = function (full) {
    viewer.scene.requestRender();
    if (full) viewer.resize();
    return true;
  };

  window.addWeatherLayers = function () {
    // Weather overlays come from the weather service when it is configured.
    Z.weatherLayers = Z.weatherLayers || [];
    return Z.weatherLayers.length;
  };
  window.initSatelliteLayers = function () {
    if (!Z.satellites) Z.satellites = viewer.entities.add(new C.Entity({ id: 'sat_root', show: true }));
    Z.redraw();
    return true;
  };
  window.onUplinkMonitorChanged = function (connected) {
    window.VOV_SERVER_CONNECTED = !!connected;
    Z.toast(connected ? 'Sunucu bağlantısı var' : 'Sunucu bağlantısı yok', 2500);
  };

  // The scene counts as ready once the globe has drawn its first tiles.
  Z.sceneUp = false;
  var onTiles = function (remaining) {
    if (remaining === 0 && !Z.sceneUp) {
      Z.sceneUp = true;
      viewer.scene.globe.tileLoadProgressEvent.removeEventListener(onTiles);
      if (Z.onSceneUp) Z.onSceneUp();
    }
  };
  viewer.scene.globe.tileLoadProgressEvent.addEventListener(onTiles);
})();
