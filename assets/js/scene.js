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
    maximumRenderTimeChange: Infinity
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

  Z.redraw = function () { viewer.scene.requestRender(); };
  // Cesium stops its render loop after an error; the window hears of it once.
  viewer.scene.renderError.addEventListener(function (scene, e) {
    console.error('[Scene] render failed: ' + (e && e.stack ? e.stack : e));
    if (Z.call) Z.call('onJsError', '[Scene] render failed: ' + String(e));
  });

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
